/*
 * Holds the result table in one vector and serves it to the attached views. Address and title are
 * taken from text decoded when the row was added, while the keyword is decoded on each request.
 * Rows are appended or dropped all together, and both changes sit between the model's begin and
 * end calls, which keeps the views in step.
 */
#include "app/resultlistmodel.h"

#include "core/codepage.h"

namespace quembry {

ResultListModel::ResultListModel(QObject* parent) : QAbstractTableModel(parent) {}

int ResultListModel::rowCount(const QModelIndex& parent) const
{
    // A table row has no children, so a valid parent gets 0 and only the invisible root reports
    // rows.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ResultListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant ResultListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const Row& row = rows_[static_cast<size_t>(index.row())];
    switch (index.column()) {
    case Address:
        return row.targetText;
    case Title:
        return row.titleText;
    case Keyword:
        return QString::fromStdU16String(fromAnsi(row.origin.keyword));
    case Page:
        // A page of 0 or below leaves the cell empty; the rank does the same.
        return row.origin.page > 0 ? QVariant(row.origin.page) : QVariant();
    case Rank:
        return row.origin.rank > 0 ? QVariant(row.origin.rank) : QVariant();
    default:
        return {};
    }
}

QVariant ResultListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const QString captions[ColumnCount] = {QStringLiteral("网址"), QStringLiteral("标题"),
                                                  QStringLiteral("关键字"), QStringLiteral("页"),
                                                  QStringLiteral("序号")};
    return section >= 0 && section < ColumnCount ? captions[section] : QVariant();
}

void ResultListModel::addRow(const ResultRow& row)
{
    // The old count is the new row's index: with 3 rows present, row 3 is announced before the
    // vector grows.
    const int at = static_cast<int>(rows_.size());
    beginInsertRows({}, at, at);
    rows_.push_back(
        {row, QString::fromStdU16String(fromAnsi(row.target)), QString::fromStdU16String(fromAnsi(row.title))});
    endInsertRows();
}

void ResultListModel::addRow(const std::string& target, const std::string& title)
{
    ResultRow row;
    row.target = target;
    row.title = title;
    addRow(row);
}

void ResultListModel::clear()
{
    if (rows_.empty())
        return;
    beginResetModel();
    rows_.clear();
    rows_.shrink_to_fit();
    endResetModel();
}

} // namespace quembry
