#pragma once
// What the console front end needs to know about its output stream.
#include <cstdio>

// True when the stream is an interactive terminal (a console on Windows).
bool IsTerminal(std::FILE* stream);
// The terminal's width in columns; 0 when it cannot be told.
int TerminalColumns(std::FILE* stream);
// Makes the terminal take UTF-8 output (Windows consoles start in an OEM
// code page); nothing to do elsewhere.
void UseUtf8Output();
