// The grouped list of parameter items, in table order. Every whole-table
// operation walks it group by group, item by item.
#pragma once

#include "ParamItem.h"

#include <string>
#include <vector>

struct ParamGroup {
    std::string name;
    bool expanded = false;
    std::vector<ParamItem> items;
};

class ParamList {
public:
    // Builds the 20 groups with their items at the defaults; register 217 is
    // bound to the working firmware version. Group 1 starts expanded.
    explicit ParamList(int32_t version);

    int32_t version() const { return m_version; }
    std::vector<ParamGroup> &groups() { return m_groups; }
    const std::vector<ParamGroup> &groups() const { return m_groups; }

    // Visits every item in list order.
    template <typename F>
    void forEach(F &&f)
    {
        for (auto &g : m_groups)
            for (auto &item : g.items)
                f(item);
    }
    template <typename F>
    void forEach(F &&f) const
    {
        for (const auto &g : m_groups)
            for (const auto &item : g.items)
                f(item);
    }

    ParamItem *find(int32_t reg);
    const ParamItem *find(int32_t reg) const;
    int itemCount() const;
    // True when some item holds a value not yet written to the relay or a file.
    bool anyChanged() const;
    // Every value back to its built value; marks stay as they are.
    void resetToDefaults();

private:
    int32_t m_version;
    std::vector<ParamGroup> m_groups;
};
