// The grouped parameter list: a tree of groups and items over a ParamList,
// the value column edited in place, and a description area under it. The
// grid does not own the list; it draws what the list holds.
#pragma once

#include "ParamList.h"

#include <QTreeWidget>
#include <QWidget>

#include <functional>

class ParamGridDescription;
class ParamGridTree;
class QScrollArea;

class ParamGrid : public QWidget {
    Q_OBJECT
public:
    // Shows a refused edit's warning and returns when it has been closed.
    using WarningSink = ParamItem::WarningSink;

    explicit ParamGrid(ParamList &list, QWidget *parent = nullptr);

    // Rebuilds the rows (after the list was replaced as a whole).
    void rebuild();
    // Redraws every value (after values changed in place).
    void refreshValues();
    // Redraws the row of one register.
    void refreshItem(int32_t reg);

    void expandAll();
    void collapseAll();

    // Commits an edited text to the item of reg, as leaving the in-place
    // editor does; false when refused.
    bool commitText(int32_t reg, const QString &text);
    void setWarningSink(WarningSink sink) { m_warn = std::move(sink); }

    // Selects the row of reg (the description area follows).
    void selectItem(int32_t reg);
    // Opens the in-place editor of reg's value.
    void editItem(int32_t reg);

    ParamList &list() { return m_list; }
    QTreeWidget *tree() const;
    // The scrolled area of the description, and its lines as laid out now.
    QScrollArea *descriptionArea() const;
    QStringList descriptionLines() const;
    // Row of the register, null when absent.
    QTreeWidgetItem *rowOf(int32_t reg) const;

signals:
    // An edit was accepted and changed the item.
    void itemEdited(int32_t reg);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Opens the value editor of a row that takes edits, once no other editor is closing.
    void openEditor(QTreeWidgetItem *row, int attempt = 0);
    friend class ParamValueDelegate;
    const ParamItem *itemOfRow(const QTreeWidgetItem *row) const;
    void fitColumns();
    void updateDescription();

    ParamList &m_list;
    ParamGridTree *m_tree;
    ParamGridDescription *m_description;
    QScrollArea *m_descriptionArea = nullptr;
    WarningSink m_warn;
};

// Colours of the list.
namespace ParamGridColors {
inline constexpr QRgb kBackground = qRgb(255, 245, 214);
inline constexpr QRgb kText = qRgb(3, 75, 155);
inline constexpr QRgb kGroup = qRgb(157, 237, 137);
inline constexpr QRgb kGroupText = qRgb(29, 66, 18);
inline constexpr QRgb kDescription = qRgb(227, 255, 234);
inline constexpr QRgb kDescriptionText = qRgb(3, 75, 155);
inline constexpr QRgb kLines = qRgb(64, 125, 237);
inline constexpr QRgb kChanged = qRgb(255, 0, 0);
} // namespace ParamGridColors
