#pragma once
// The rows of one list kept in step with the list's items, for pages that update in place: a row is
// made once per identity and updated in place afterwards, moved to its item's place, and removed
// once its identity is gone. A row that keeps its identity keeps its widget, and with it its focus,
// its open groups and what is typed in it.

#include <QBoxLayout>
#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace ambervale::app {

template <typename Row> class KeyedRows {
public:
    // The rows are the only items of `layout`.
    explicit KeyedRows(QBoxLayout* layout) : layout_(layout) {}

    // `idOf(item)` names an item's row; `make(item)` builds a new row (parented by the caller);
    // `update(row, item)` brings a row up to date (also right after it was made).
    template <typename Item, typename IdOf, typename Make, typename Update>
    void sync(const std::vector<Item>& items, IdOf idOf, Make make, Update update) {
        std::map<std::string, QPointer<Row>> kept;
        std::map<std::string, std::size_t> seen;
        for (std::size_t i = 0; i < items.size(); ++i) {
            std::string id = idOf(items[i]);
            // Items that share an identity each get a row of their own, in their order.
            if (const std::size_t n = seen[id]++; n > 0)
                id += "\x1f" + std::to_string(n);
            Row* row = nullptr;
            if (auto found = rows_.find(id); found != rows_.end()) {
                row = found->second.data();
                rows_.erase(found);
            }
            if (!row)
                row = make(items[i]);
            update(*row, items[i]);
            if (layout_->indexOf(row) != int(i)) {
                layout_->removeWidget(row);
                layout_->insertWidget(int(i), row);
            }
            row->show();
            kept.emplace(id, row);
        }
        // Later, not now: the click that led here may come from one of these rows.
        for (auto& [id, row] : rows_)
            if (row) {
                layout_->removeWidget(row);
                row->hide();
                row->deleteLater();
            }
        rows_ = std::move(kept);
    }

    Row* find(const std::string& id) const {
        auto found = rows_.find(id);
        return found == rows_.end() ? nullptr : found->second.data();
    }
    std::size_t size() const { return rows_.size(); }

private:
    QBoxLayout* layout_;
    std::map<std::string, QPointer<Row>> rows_;
};

} // namespace ambervale::app
