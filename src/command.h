// The command queue: one typed line becomes one command file in outq.
#pragma once
#include <string_view>

#include "response.h"

void handleCommand(Response &w, std::string_view text, std::string_view target);
