#pragma once
// Which command a zoahost command line names: its first word that is neither an option
// nor an option's value. Options may stand before the command or after it; each command
// reads the whole line and passes over the command word once.
#include <string>

namespace zoahost {

// The command word, empty when there is none.
std::string commandWord(int argc, char** argv);

// Whether `option` takes the word after it as its value (for every command).
bool takesValue(const std::string& option);

}  // namespace zoahost
