@echo off
rem Runs Tapestrel on the example file list. Its candidates are relative, so
rem the example folder becomes the current folder first. The list is named
rem by its short (8.3) path, unquoted: Tapestrel reads its argument in the
rem ANSI code page, which may lack letters of this folder's name, and a
rem short name has none of those, nor spaces. It may have & or ^, which
rem reach the program as they are through a FOR variable: that is put in
rem after the line is read as commands.
cd /d "%~dp0example"
for %%L in ("%~dps0example\list.txt") do "%~dp0tapestrel.exe" %%~L
