@echo off
rem A batch task: the wrapper runs it through cmd.exe.
echo batch %*> batch_out.txt
