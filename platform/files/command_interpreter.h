// Running a child program: the one child this program runs is the command
// interpreter with "/C DIR pattern > file", carried out by a built-in
// interpreter of that command, which writes the listing as DOS's DIR does.
#pragma once

#include <string_view>

// Called before and after a child runs. It does nothing: the built-in DIR
// runs no process, and the printer's child starts with every signal at its
// default, so no signal handling needs exchanging around a child.
void SwapInterruptVectors();
// Runs the child program with the command tail and returns when it ends.
// "\COMMAND.COM" with "/C DIR *.BLL > RBF.DTY" is carried out by a built-in
// interpreter of that command; whether a child started is not reported.
void RunChild(std::string_view program, std::string_view commandTail);
