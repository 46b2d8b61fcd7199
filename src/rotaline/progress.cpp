/*
 * Draws a single status line on standard error and redraws it in place, with all state held in the
 * caller's Progress. ProgressBegin resets that state and notes the steady clock, each
 * ProgressAdvance decides from the clock whether to redraw, and ProgressEnd wipes what is there.
 * The name is kept as a pointer, so its text must live until the last redraw.
 */
#include "progress.h"

#include "quarnel/diag.h"
#include "quarnel/os/os.h"
#include "quarnel/text.h"
#include "report.h"
#include "shown_name.h"

void ProgressBegin(Progress* progress, const char* name, uint64_t size) {
    *progress = Progress{name, size, OsSteadyMilliseconds(), 0, 0, OsIsTerminal(OsErrorOutput())};
}

int32_t ProgressLine(const Progress* progress, uint64_t done, int64_t elapsedMs, char* line) {
    // An empty file counts as 100, which avoids a division by zero; done beyond size stays at 100
    // too.
    const uint64_t percent = progress->size == 0 ? 100 : done >= progress->size ? 100 : done * 100 / progress->size;
    const uint64_t rate = elapsedMs <= 0 ? 0 : done * 1000 / static_cast<uint64_t>(elapsedMs);
    char rateText[kReportSizeCapacity];
    ShownName shown;
    return TextFormat(line, kProgressLineCapacity, "rotaline: [%s] %I64u%% at %s/s", ShowName(progress->name, &shown),
                      percent, ReportSizeText(rate, rateText));
}

void ProgressAdvance(Progress* progress, uint64_t done) {
    if (progress->terminal == 0) return;
    const int64_t now = OsSteadyMilliseconds();
    const int64_t elapsed = now - progress->started;
    // shownAt of 0 skips the interval test, so the first line waits only for kProgressAfterMs.
    if (elapsed < kProgressAfterMs || (progress->shownAt != 0 && now - progress->shownAt < kProgressEveryMs)) return;
    char line[kProgressLineCapacity];
    const int32_t width = ProgressLine(progress, done, elapsed, line);
    // Blanks over what a longer line before left.
    const int32_t blanks = progress->shownWidth > width ? progress->shownWidth - width : 0;
    DiagPrintError("\r%s%*s", line, blanks, "");
    progress->shownWidth = width;
    progress->shownAt = now;
}

void ProgressEnd(Progress* progress) {
    if (progress->shownWidth == 0) return;
    DiagPrintError("\r%*s\r", progress->shownWidth, "");
    progress->shownWidth = 0;
}
