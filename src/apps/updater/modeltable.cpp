/*
 * Holds the fixed list of models and answers lookups from it by linear search. The prompt lists
 * and matches the same table, so a model added there appears in the menu and becomes a valid
 * answer at once.
 */
#include "modeltable.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace updater {

const std::vector<Model> &ModelTable()
{
    static const std::vector<Model> table = {{"k37_r1", 132}, {"t52_r0", 122}, {"t52_r1", 123}};
    return table;
}

std::string ModelName(uint16_t code)
{
    for (const Model &model : ModelTable())
        if (model.code == code)
            return model.name;
    return {};
}

std::string ModelSeries(const std::string &name)
{
    // k37_r1 gives k37; a name without an underscore comes back whole, since find then returns
    // npos.
    return name.substr(0, name.find('_'));
}

uint16_t PromptDeviceModel(const Console &console)
{
    // The map puts the series in name order, whatever the order of the table.
    std::map<std::string, std::vector<Model>> series;
    for (const Model &model : ModelTable())
        series[ModelSeries(model.name)].push_back(model);

    const std::string rule(20, '=');
    console.line("Device Name and Model");
    console.line(rule);
    for (auto &[name, models] : series) {
        console.line(name + " Series:");
        std::sort(models.begin(), models.end(), [](const Model &a, const Model &b) { return a.name < b.name; });
        for (const Model &model : models) {
            char row[64];
            std::snprintf(row, sizeof row, "  |--- %-10s: %u", model.name.c_str(), unsigned(model.code));
            console.line(row);
        }
    }
    console.line(rule);
    console.text("Please input device name or model (e.g. k37_r1 or 132):");
    const std::string answer = console.readLine();
    console.line();

    // The match is exact and case-sensitive: 132 is accepted, 0132 or K37_R1 is not. An empty line
    // or the end of input matches nothing and gives 0.
    for (const Model &model : ModelTable())
        if (answer == model.name || answer == std::to_string(model.code))
            return model.code;
    return 0;
}

} // namespace updater
