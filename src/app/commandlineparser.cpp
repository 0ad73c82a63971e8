#include "commandlineparser.h"

CommandLineParser::CommandLineParser() = default;
