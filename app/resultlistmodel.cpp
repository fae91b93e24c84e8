#include "app/resultlistmodel.h"

#include "core/codepage.h"

namespace quembry {

ResultListModel::ResultListModel(QObject* parent) : QAbstractTableModel(parent) {}

int ResultListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ResultListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant ResultListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const Row& row = rows_[static_cast<size_t>(index.row())];
    return index.column() == Address ? row.targetText : row.titleText;
}

QVariant ResultListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == Address ? QStringLiteral("网址") : QStringLiteral("标题");
}

void ResultListModel::addRow(const std::string& target, const std::string& title)
{
    const int at = static_cast<int>(rows_.size());
    beginInsertRows({}, at, at);
    rows_.push_back(
        {target, title, QString::fromStdU16String(fromAnsi(target)), QString::fromStdU16String(fromAnsi(title))});
    endInsertRows();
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
