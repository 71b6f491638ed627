#include "ParamGrid.h"

#include <algorithm>

#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

using namespace ParamGridColors;

namespace {
constexpr int kRegRole = Qt::UserRole;
constexpr int kNameColumn = 0;
constexpr int kValueColumn = 1;
constexpr int kInset = 3;
constexpr int kTextMargin = 2; // above and below a row's text

int32_t RegOf(const QTreeWidgetItem *row)
{
    return row ? row->data(kNameColumn, kRegRole).toInt() : 0;
}

QString ForDisplay(const std::string &text)
{
    return QString::fromStdString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}
} // namespace

// The tree: group rows filled in the group colour, grid lines in the line colour.
class ParamGridTree : public QTreeWidget {
public:
    using QTreeWidget::indexFromItem;
    using QTreeWidget::itemFromIndex;
    using QTreeWidget::QTreeWidget;

protected:
    void drawRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QTreeWidgetItem *row = itemFromIndex(index);
        const QRect rect(0, option.rect.y(), viewport()->width(), option.rect.height());
        painter->fillRect(rect, QColor(RegOf(row) ? kBackground : kGroup));
        QTreeWidget::drawRow(painter, option, index);
        painter->save();
        painter->setPen(QColor(kLines));
        painter->drawLine(rect.bottomLeft(), rect.bottomRight());
        if (RegOf(row)) {
            const int x = columnViewportPosition(kValueColumn) - 1;
            painter->drawLine(x, rect.top(), x, rect.bottom());
        }
        painter->restore();
    }
};

// The value column: drawn inset on one line, bold red when changed; edited
// with a line editor whose text is committed through the item's rules.
class ParamValueDelegate : public QStyledItemDelegate {
public:
    explicit ParamValueDelegate(ParamGrid *grid) : QStyledItemDelegate(grid), m_grid(grid) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QTreeWidgetItem *row = m_grid->m_tree->itemFromIndex(index);
        const ParamItem *item = m_grid->itemOfRow(row);
        if (!item) {
            QStyleOptionViewItem opt(option);
            opt.palette.setColor(QPalette::Text, QColor(kGroupText));
            opt.font.setBold(true);
            QStyledItemDelegate::paint(painter, opt, index);
            return;
        }
        if (index.column() != kValueColumn) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        painter->save();
        QFont font = option.font;
        QColor colour(kText);
        if (item->IsChanged()) {
            font.setBold(true);
            colour = QColor(kChanged);
        }
        painter->setFont(font);
        painter->setPen(colour);
        const QRect r = option.rect.adjusted(kInset, 0, -kInset, 0);
        const QString text = QFontMetrics(font).elidedText(QString::fromStdString(item->valueText()), Qt::ElideRight,
                                                           r.width());
        painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The row's grid line is drawn over its bottom pixel: the text keeps
        // a margin above it, or the underscores of "i_S" and "i_t" vanish.
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        QFont bold = option.font;
        bold.setBold(true);
        const int text = std::max(QFontMetrics(option.font).height(), QFontMetrics(bold).height());
        size.setHeight(std::max(size.height(), text + 2 * kTextMargin + 1));
        return size;
    }

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        if (index.column() != kValueColumn || !m_grid->itemOfRow(m_grid->m_tree->itemFromIndex(index)))
            return nullptr;
        auto *edit = new QLineEdit(parent);
        edit->setFrame(false);
        return edit;
    }

    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        auto *edit = static_cast<QLineEdit *>(editor);
        const int32_t reg = RegOf(m_grid->m_tree->itemFromIndex(index));
        if (m_pendingReg == reg && !m_pendingText.isNull()) {
            edit->setText(m_pendingText);
            m_pendingText = QString();
            m_pendingReg = 0;
        } else if (const ParamItem *item = m_grid->m_list.find(reg)) {
            edit->setText(QString::fromStdString(item->valueText()));
        }
        edit->selectAll();
    }

    void setModelData(QWidget *editor, QAbstractItemModel *, const QModelIndex &index) const override
    {
        const int32_t reg = RegOf(m_grid->m_tree->itemFromIndex(index));
        const QString text = static_cast<QLineEdit *>(editor)->text();
        if (m_grid->commitText(reg, text))
            return;
        // Refused: the editor comes back with the text the user typed.
        m_pendingReg = reg;
        m_pendingText = text;
        QPointer<ParamGrid> grid(m_grid);
        QTimer::singleShot(0, m_grid, [grid, reg] {
            if (grid)
                grid->editItem(reg);
        });
    }

    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        editor->setGeometry(option.rect.adjusted(kInset - 1, 0, 0, -1));
    }

private:
    ParamGrid *m_grid;
    mutable int32_t m_pendingReg = 0;
    mutable QString m_pendingText;
};

// Under the list: name (bold), range line (bold) and help, wrapped at word
// boundaries to the width. It is as tall as its text: the scroll area
// around it shows six rows at least and scrolls a longer help.
class ParamGridDescription : public QWidget {
public:
    explicit ParamGridDescription(QWidget *parent) : QWidget(parent)
    {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    void setItem(const ParamItem *item)
    {
        if (item) {
            m_name = QString::fromStdString(item->name());
            m_range = QString::fromStdString(item->rangeText());
            m_help = ForDisplay(item->help());
        } else {
            m_name.clear();
            m_range.clear();
            m_help.clear();
        }
        updateGeometry();
        update();
    }

    QString name() const { return m_name; }
    QString range() const { return m_range; }
    QString help() const { return m_help; }

    // Six rows of the list's font with the margins: the smallest view of it.
    int sixRows() const { return 6 * fontMetrics().lineSpacing() + 2 * kMargin; }

    // Every line as drawn at this width, bold ones first.
    struct Line {
        QString text;
        bool bold;
    };
    std::vector<Line> lines(int width) const
    {
        std::vector<Line> out;
        const int textWidth = std::max(1, width - 2 * kMargin);
        QFont bold = font();
        bold.setBold(true);
        for (const QString &l : Wrap(m_name, QFontMetrics(bold), textWidth))
            out.push_back({l, true});
        for (const QString &l : Wrap(m_range, QFontMetrics(bold), textWidth))
            out.push_back({l, true});
        for (const QString &l : Wrap(m_help, fontMetrics(), textWidth))
            out.push_back({l, false});
        return out;
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        QFont bold = font();
        bold.setBold(true);
        const int boldStep = QFontMetrics(bold).lineSpacing(), step = fontMetrics().lineSpacing();
        int h = 2 * kMargin;
        for (const Line &l : lines(width))
            h += l.bold ? boldStep : step;
        return std::max(h, sixRows());
    }
    QSize sizeHint() const override { return {200, sixRows()}; }
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(kDescription));
        p.setPen(QColor(kDescriptionText));
        QFont bold = font();
        bold.setBold(true);
        const int boldStep = QFontMetrics(bold).lineSpacing(), step = fontMetrics().lineSpacing();
        int y = kMargin;
        const int w = width() - 2 * kMargin;
        for (const Line &l : lines(width())) {
            p.setFont(l.bold ? bold : font());
            const int h = l.bold ? boldStep : step;
            p.drawText(QRect(kMargin, y, w, h), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, l.text);
            y += h;
        }
    }

private:
    static constexpr int kMargin = 4;

    // Lines of at most `width` pixels, broken at spaces and at the text's own
    // line breaks; a word longer than a line is broken inside.
    static QStringList Wrap(const QString &text, const QFontMetrics &fm, int width)
    {
        QStringList lines;
        if (text.isEmpty())
            return lines;
        for (const QString &para : text.split(QLatin1Char('\n'))) {
            QString line;
            for (QString word : para.split(QLatin1Char(' '))) {
                const QString tried = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
                if (fm.horizontalAdvance(tried) <= width || (line.isEmpty() && word.isEmpty())) {
                    line = tried;
                    continue;
                }
                if (!line.isEmpty())
                    lines << line;
                line.clear();
                while (word.size() > 1 && fm.horizontalAdvance(word) > width) {
                    qsizetype n = word.size() - 1;
                    while (n > 1 && fm.horizontalAdvance(word.left(n)) > width)
                        --n;
                    lines << word.left(n);
                    word = word.mid(n);
                }
                line = word;
            }
            lines << line;
        }
        return lines;
    }

    QString m_name, m_range, m_help;
};

ParamGrid::ParamGrid(ParamList &list, QWidget *parent)
    : QWidget(parent), m_list(list), m_tree(new ParamGridTree(this)), m_description(new ParamGridDescription(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_descriptionArea = new QScrollArea(this);
    m_descriptionArea->setWidget(m_description);
    m_descriptionArea->setWidgetResizable(true);
    m_descriptionArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_descriptionArea->setFrameShape(QFrame::Box);
    m_descriptionArea->setFrameShadow(QFrame::Plain);
    {
        QPalette pal = m_descriptionArea->palette();
        pal.setColor(QPalette::WindowText, QColor(kLines)); // the frame
        pal.setColor(QPalette::Window, QColor(kDescription));
        m_descriptionArea->setPalette(pal);
    }
    const int frame = 2 * m_descriptionArea->frameWidth();
    m_descriptionArea->setMinimumHeight(m_description->sixRows() + frame);
    // The list and the description share the height that a taller window
    // brings, so a long help shows more of itself there too.
    layout->addWidget(m_tree, 4);
    layout->addWidget(m_descriptionArea, 1);

    m_tree->setColumnCount(2);
    m_tree->setHeaderHidden(true);
    m_tree->setSortingEnabled(false);
    m_tree->setUniformRowHeights(true);
    m_tree->setAllColumnsShowFocus(true);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                            QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    m_tree->setItemDelegate(new ParamValueDelegate(this));
    m_tree->header()->setStretchLastSection(true);
    m_tree->setFrameShape(QFrame::Box);

    QPalette pal = m_tree->palette();
    pal.setColor(QPalette::Base, QColor(kBackground));
    pal.setColor(QPalette::AlternateBase, QColor(kBackground));
    pal.setColor(QPalette::Text, QColor(kText));
    pal.setColor(QPalette::WindowText, QColor(kText));
    m_tree->setPalette(pal);

    m_tree->viewport()->installEventFilter(this);
    m_tree->installEventFilter(this);
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this] { updateDescription(); });
    // A double click on a name opens its value, as in a property grid.
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *row, int column) {
        if (column == kNameColumn && RegOf(row))
            openEditor(row);
    });
    rebuild();
}

QTreeWidget *ParamGrid::tree() const
{
    return m_tree;
}

QScrollArea *ParamGrid::descriptionArea() const
{
    return m_descriptionArea;
}

QStringList ParamGrid::descriptionLines() const
{
    QStringList out;
    for (const auto &line : m_description->lines(m_description->width()))
        out << line.text;
    return out;
}

void ParamGrid::rebuild()
{
    m_tree->clear();
    for (const ParamGroup &group : m_list.groups()) {
        auto *groupRow = new QTreeWidgetItem(m_tree, QStringList{QString::fromStdString(group.name)});
        groupRow->setData(kNameColumn, kRegRole, 0);
        groupRow->setFirstColumnSpanned(true);
        groupRow->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        for (const ParamItem &item : group.items) {
            auto *row = new QTreeWidgetItem(
                groupRow, QStringList{QString::fromStdString(item.name()), QString::fromStdString(item.valueText())});
            row->setData(kNameColumn, kRegRole, item.address());
            row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
            row->setToolTip(kNameColumn, QString::fromStdString(item.name()));
        }
        groupRow->setExpanded(group.expanded);
    }
    fitColumns();
    updateDescription();
}

const ParamItem *ParamGrid::itemOfRow(const QTreeWidgetItem *row) const
{
    const int32_t reg = RegOf(row);
    return reg ? m_list.find(reg) : nullptr;
}

QTreeWidgetItem *ParamGrid::rowOf(int32_t reg) const
{
    for (int g = 0; g < m_tree->topLevelItemCount(); ++g) {
        QTreeWidgetItem *group = m_tree->topLevelItem(g);
        for (int i = 0; i < group->childCount(); ++i)
            if (RegOf(group->child(i)) == reg)
                return group->child(i);
    }
    return nullptr;
}

void ParamGrid::refreshValues()
{
    for (int g = 0; g < m_tree->topLevelItemCount(); ++g) {
        QTreeWidgetItem *group = m_tree->topLevelItem(g);
        for (int i = 0; i < group->childCount(); ++i)
            if (const ParamItem *item = itemOfRow(group->child(i)))
                group->child(i)->setText(kValueColumn, QString::fromStdString(item->valueText()));
    }
    m_tree->viewport()->update();
    updateDescription();
}

void ParamGrid::refreshItem(int32_t reg)
{
    QTreeWidgetItem *row = rowOf(reg);
    const ParamItem *item = m_list.find(reg);
    if (!row || !item)
        return;
    row->setText(kValueColumn, QString::fromStdString(item->valueText()));
    m_tree->viewport()->update(m_tree->visualItemRect(row));
}

void ParamGrid::expandAll()
{
    m_tree->expandAll();
}

void ParamGrid::collapseAll()
{
    m_tree->collapseAll();
}

bool ParamGrid::commitText(int32_t reg, const QString &text)
{
    ParamItem *item = m_list.find(reg);
    if (!item)
        return true;
    const bool wasChanged = item->IsChanged();
    const std::string before = item->valueText();
    const bool accepted = item->commitEdit(text.toStdString(), m_warn);
    refreshItem(reg);
    if (accepted && (item->IsChanged() != wasChanged || item->valueText() != before))
        emit itemEdited(reg);
    return accepted;
}

void ParamGrid::selectItem(int32_t reg)
{
    if (QTreeWidgetItem *row = rowOf(reg)) {
        if (row->parent())
            row->parent()->setExpanded(true);
        m_tree->setCurrentItem(row, kValueColumn);
    }
}

void ParamGrid::editItem(int32_t reg)
{
    if (QTreeWidgetItem *row = rowOf(reg)) {
        selectItem(reg);
        openEditor(row);
    }
}

void ParamGrid::openEditor(QTreeWidgetItem *row, int attempt)
{
    // Asked of a row that takes no edits, or while an editor is still
    // closing (a refused value comes back this way), Qt refuses and says so
    // on stderr: the first is left alone, the second waits its turn.
    if (!(row->flags() & Qt::ItemIsEditable))
        return;
    const auto editors = m_tree->viewport()->findChildren<QLineEdit *>();
    const bool editing = std::any_of(editors.begin(), editors.end(), [](const QLineEdit *e) { return e->isVisible(); });
    if (editing) {
        const int32_t reg = RegOf(row);
        if (attempt < 50)
            QTimer::singleShot(10, this, [this, reg, attempt] {
                if (QTreeWidgetItem *again = rowOf(reg))
                    openEditor(again, attempt + 1);
            });
        return;
    }
    m_tree->editItem(row, kValueColumn);
}

bool ParamGrid::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_tree->viewport() && event->type() == QEvent::Resize)
        fitColumns();
    // F2 or Enter on a selected parameter opens its value, whichever column
    // the keyboard is on: the arrows move along the names.
    if (watched == m_tree && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        QTreeWidgetItem *row = m_tree->currentItem();
        if ((key == Qt::Key_F2 || key == Qt::Key_Return || key == Qt::Key_Enter) && row && RegOf(row)) {
            openEditor(row);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ParamGrid::fitColumns()
{
    m_tree->setColumnWidth(kNameColumn, m_tree->viewport()->width() * 80 / 100);
}

void ParamGrid::updateDescription()
{
    m_description->setItem(itemOfRow(m_tree->currentItem()));
}
