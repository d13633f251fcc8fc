/*
 * Syncs a combo box with a list of key and text pairs, each key kept as the item's data, so the
 * selection is found by key and not by position.
 */
#include "app/widgets/shared/Picker.h"

#include "app/widgets/shared/PlainText.h"

#include <QSignalBlocker>

namespace ambervale::app {

void fillPicker(QComboBox* picker, const PickerEntries& entries, const std::string& current) {
    // Covers the refill and the selection alike, so slots on the picker's index signals don't take
    // either for a user's choice.
    const QSignalBlocker quiet(picker);
    bool same = picker->count() == int(entries.size());
    for (std::size_t i = 0; same && i < entries.size(); ++i)
        same = picker->itemData(int(i)).toString() == QString::fromStdString(entries[i].first) &&
               picker->itemText(int(i)) == oneLine(entries[i].second);
    if (!same) {
        picker->clear();
        for (const auto& [key, text] : entries) {
            picker->addItem(oneLine(text), QString::fromStdString(key));
            picker->setItemData(picker->count() - 1, plainToolTip(text), Qt::ToolTipRole);
        }
    }
    // An unknown key makes findData return -1, which clears the selection.
    picker->setCurrentIndex(picker->findData(QString::fromStdString(current)));
}

// An index with no entry, such as -1, gives an empty string.
std::string pickerKey(const QComboBox* picker, int index) {
    return picker->itemData(index).toString().toStdString();
}

} // namespace ambervale::app
