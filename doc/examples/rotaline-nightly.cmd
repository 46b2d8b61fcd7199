@echo off
rem A nightly rotation for the Windows task scheduler. Keep this file beside
rem rotaline.exe, say in C:\Tools, and make the task once in a command prompt
rem run as administrator:
rem   schtasks /Create /SC DAILY /ST 00:05 /TN "Rotate app logs" /RU SYSTEM /TR C:\Tools\rotaline-nightly.cmd
rem The lines of the last run are kept in rotation.txt beside this file.
rem rotaline's exit status (0: every file that was to be acted on was; 2: the
rem source folder could not be listed or a file got a FAILED line; 1: nothing
rem was done, the command line was refused or the run ended in a fatal stop)
rem becomes the task's Last Run Result, and anything but 0 is written to the
rem Application event log as well. It rotates the log files only, keeping the
rem seven newest and every one of the last fourteen days; run the same command
rem with /TEST first to see what it does. To keep C:\App\Old under 10 GiB as
rem well (the newest files that fit in it together stay, the older ones are
rem deleted), run a second command such as
rem   "%~dp0rotaline.exe" /SOURCE C:\App\Old /COUNT 0 /KEEPSIZE 10G /DELETE
rem after this one, and end with the worse of the two statuses. For deletes
rem that someone reviews first, add /TEST /PLAN "%~dp0delete.plan" to that
rem command, so that it only plans them, beside this script in a folder that
rem only administrators may write (a plan in a folder that the application
rem can write could be replaced between the review and the apply), and once
rem the plan has been read, apply it by hand: it deletes exactly the files it
rem lists, each only if it is still the file the dry run saw.
rem   "%~dp0rotaline.exe" /APPLY "%~dp0delete.plan"
"%~dp0rotaline.exe" /SOURCE C:\App\Logs /TARGET C:\App\Old /COUNT 7 /MATCH *.log /AGE 14 >"%~dp0rotation.txt" 2>&1
set status=%ERRORLEVEL%
if not "%status%"=="0" eventcreate /T ERROR /L APPLICATION /SO Rotaline /ID 1 /D "rotaline ended with exit status %status%: see %~dp0rotation.txt" >nul
exit /b %status%
