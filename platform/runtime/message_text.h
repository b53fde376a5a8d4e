// Text from outside the program (file names, arguments, printer and system
// messages) made safe for a line of a message on a terminal.
#pragma once

#include <string>
#include <string_view>

// text with each control byte (0 to 31, 127) written as its C escape: \a \b
// \t \n \v \f \r, \e for ESC, \xHH for the others; every other byte as it is.
std::string EscapedText(std::string_view text);
