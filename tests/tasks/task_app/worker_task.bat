@echo off
rem A batch task whose work is done by a program it starts: %~dp0 is this file's folder.
"%~dp0task_app.exe" %*
