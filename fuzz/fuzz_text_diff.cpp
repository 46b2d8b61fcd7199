// The print engine against the C library's snprintf on the directives both
// define the same way: d i u o x X with '-', '+' and '0' flags, widths and
// precisions, s with widths and precisions on printable text, c on printable
// characters. The two must agree byte for byte.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <string>

#include "fuzz.h"
#include "quarnel/text.h"

namespace {

struct Piece {
    std::string directive;
    char conversion;
    int32_t number;
    std::string text;
};

std::string Printable(FuzzedDataProvider& input, std::size_t most) {
    std::string text = input.ConsumeRandomLengthString(most);
    for (char& c : text) c = static_cast<char>(' ' + static_cast<unsigned char>(c) % 95);
    return text;
}

Piece MakeDirective(FuzzedDataProvider& input) {
    Piece piece;
    piece.conversion = "diuoxXsc"[input.ConsumeIntegralInRange<int>(0, 7)];
    const bool number = piece.conversion != 's' && piece.conversion != 'c';
    const bool signedNumber = piece.conversion == 'd' || piece.conversion == 'i';
    // Precision 0 differs: the engine prints nothing at all for a zero value.
    const int precision = input.ConsumeIntegralInRange<int>(-1, 20);
    const bool hasPrecision = precision >= (number ? 1 : 0) && piece.conversion != 'c';
    std::string directive = "%";
    if (input.ConsumeBool()) directive += '-';
    if (signedNumber && input.ConsumeBool()) directive += '+';
    // C ignores '0' where a precision is given; the engine does not.
    if (number && !hasPrecision && input.ConsumeBool()) directive += '0';
    if (const int width = input.ConsumeIntegralInRange<int>(0, 30); width > 0) directive += std::to_string(width);
    if (hasPrecision) directive += "." + std::to_string(precision);
    piece.directive = directive + piece.conversion;
    piece.number = input.ConsumeIntegral<int32_t>();
    if (piece.conversion == 'c') piece.number = ' ' + (piece.number & 0x7FFFFFFF) % 95;
    if (piece.conversion == 's') piece.text = Printable(input, 40);
    return piece;
}

// Appends one piece formatted by both.
void Append(const Piece& piece, std::string& ours, std::string& theirs) {
    char mine[256];
    char libc[256];
    if (piece.conversion == 's') {
        TextFormat(mine, sizeof mine, piece.directive.c_str(), piece.text.c_str());
        std::snprintf(libc, sizeof libc, piece.directive.c_str(), piece.text.c_str());
    } else if (piece.conversion == 'd' || piece.conversion == 'i' || piece.conversion == 'c') {
        TextFormat(mine, sizeof mine, piece.directive.c_str(), piece.number);
        std::snprintf(libc, sizeof libc, piece.directive.c_str(), piece.number);
    } else {
        const auto value = static_cast<uint32_t>(piece.number);
        TextFormat(mine, sizeof mine, piece.directive.c_str(), value);
        std::snprintf(libc, sizeof libc, piece.directive.c_str(), value);
    }
    ours += mine;
    theirs += libc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzStartQuietly();
    FuzzedDataProvider input(data, size);
    std::string ours;
    std::string theirs;
    for (int pieces = input.ConsumeIntegralInRange<int>(1, 6); pieces > 0 && input.remaining_bytes() > 0; --pieces) {
        if (input.ConsumeBool()) {
            std::string literal = Printable(input, 8);
            std::erase(literal, '%');
            ours += literal;
            theirs += literal;
        } else {
            Append(MakeDirective(input), ours, theirs);
        }
    }
    if (ours != theirs) {
        std::fprintf(stderr, "engine [%s]\nsnprintf [%s]\n", ours.c_str(), theirs.c_str());
        std::abort();
    }
    return 0;
}
