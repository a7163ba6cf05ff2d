// The instrument models the updater knows, by name and by type code.
#pragma once

#include "console.h"

#include <cstdint>
#include <string>
#include <vector>

namespace updater {

struct Model
{
    std::string name;
    uint16_t code = 0;
};

// "k37_r1" 132, "t52_r0" 122, "t52_r1" 123, in this order.
const std::vector<Model> &ModelTable();
// Empty for a code the table lacks.
std::string ModelName(uint16_t code);
// The name up to its first "_".
std::string ModelSeries(const std::string &name);

// Lists the models by series and asks for a name or a code; 0 for an answer
// that names none exactly.
uint16_t PromptDeviceModel(const Console &console);

} // namespace updater
