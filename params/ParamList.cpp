#include "ParamList.h"

ParamList::ParamList(int32_t version) : m_version(version)
{
    m_groups.resize(kParamGroupCount);
    for (int g = 0; g < kParamGroupCount; ++g) {
        m_groups[size_t(g)].name = ParamGroupName(g + 1);
        m_groups[size_t(g)].expanded = g == 0;
    }
    for (const ParamRow &row : ParamRows())
        m_groups[size_t(row.group - 1)].items.push_back(ParamItem::FromRow(row, version));
}

ParamItem *ParamList::find(int32_t reg)
{
    for (auto &g : m_groups)
        for (auto &item : g.items)
            if (item.address() == reg)
                return &item;
    return nullptr;
}

const ParamItem *ParamList::find(int32_t reg) const
{
    return const_cast<ParamList *>(this)->find(reg);
}

int ParamList::itemCount() const
{
    int n = 0;
    for (const auto &g : m_groups)
        n += int(g.items.size());
    return n;
}

bool ParamList::anyChanged() const
{
    bool changed = false;
    forEach([&](const ParamItem &item) { changed = changed || item.IsChanged(); });
    return changed;
}

void ParamList::resetToDefaults()
{
    forEach([](ParamItem &item) { item.resetToDefault(); });
}
