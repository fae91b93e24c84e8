/*
 * Holds search results for a table view, one ResultRow per line and one field per column. Rows are
 * only added at the end or cleared together, and each change is announced to the views through the
 * model's begin and end calls.
 */
#include "app/resultlistmodel.h"

namespace quembry {

ResultListModel::ResultListModel(QObject* parent) : QAbstractTableModel(parent) {}

int ResultListModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ResultListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant ResultListModel::data(const QModelIndex& index, int role) const
{
    // The tooltip repeats the cell's text, which helps where a column cuts it off.
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const ResultRow& row = rows_[static_cast<size_t>(index.row())];
    const auto text = [](const std::string& utf8) {
        return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    };
    switch (index.column()) {
    case Address:
        return text(row.target);
    case Title:
        return text(row.title);
    case Keyword:
        return text(row.keyword);
    case Page:
        // Zero or less leaves the cell blank. Otherwise the value stays a number, so sorting on it
        // puts 2 before 10.
        return row.page > 0 ? QVariant(row.page) : QVariant();
    case Rank:
        return row.rank > 0 ? QVariant(row.rank) : QVariant();
    default:
        return {};
    }
}

QVariant ResultListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // Indexed by column number, so the order has to follow the Column values used in data().
    static const QString captions[ColumnCount] = {QStringLiteral("网址"), QStringLiteral("标题"),
                                                  QStringLiteral("关键字"), QStringLiteral("页"),
                                                  QStringLiteral("序号")};
    return section >= 0 && section < ColumnCount ? captions[section] : QVariant();
}

void ResultListModel::addRow(const ResultRow& row)
{
    // The new row's index is the size before the insertion, and views must hear of it before the
    // vector grows.
    const int at = static_cast<int>(rows_.size());
    beginInsertRows({}, at, at);
    rows_.push_back(row);
    endInsertRows();
}

void ResultListModel::clear()
{
    // Nothing to remove, so the views are spared a reset, which would drop their selection.
    if (rows_.empty())
        return;
    beginResetModel();
    rows_.clear();
    // clear() alone would keep the memory of a long list.
    rows_.shrink_to_fit();
    endResetModel();
}

} // namespace quembry
