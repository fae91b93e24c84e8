#pragma once

#include "core/resultrow.h"

#include <QAbstractTableModel>

#include <string>
#include <vector>

namespace quembry {

// The result list: a target address and the result's text per row, then where the row was
// found (keyword, page, place on the page) and when. Rows put back from a journal have no such
// origin.
class ResultListModel final : public QAbstractTableModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ResultListModel)

public:
    enum Column { Address = 0, Title = 1, Keyword = 2, Page = 3, Rank = 4, ColumnCount };

    explicit ResultListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void addRow(const ResultRow& row);
    void clear();
    const std::string& target(int row) const { return rows_[static_cast<size_t>(row)].target; }
    const std::string& title(int row) const { return rows_[static_cast<size_t>(row)].title; }
    const ResultRow& row(int row) const { return rows_[static_cast<size_t>(row)]; }
    const std::vector<ResultRow>& rows() const { return rows_; }

private:
    std::vector<ResultRow> rows_;
};

} // namespace quembry
