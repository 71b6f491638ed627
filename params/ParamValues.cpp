#include "ParamValues.h"

ParamValues ValuesOf(const ParamList &list)
{
    ParamValues values;
    list.forEach([&](const ParamItem &item) { values[item.address()] = item.registerValue(); });
    return values;
}

std::optional<int32_t> ValueAt(const ParamValues &values, int32_t reg)
{
    const auto it = values.find(reg);
    if (it == values.end())
        return std::nullopt;
    return it->second;
}
