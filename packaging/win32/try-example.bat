@echo off
rem Runs Tapestrel on the example file list. Its candidates are relative, so
rem the example folder becomes the current folder first. The file list's
rem path is not quoted, even when it holds spaces.
cd /d "%~dp0example"
"%~dp0tapestrel.exe" %~dp0example\list.txt
