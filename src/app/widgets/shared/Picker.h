#pragma once
// A picker (QComboBox) over entries keyed by an id, kept in step with a list that may change under
// it: the entries are replaced only when their keys or texts changed, so an open popup and the
// selection survive a model change that left them alone. Entry texts are outside text: shown on
// one line, the whole text as the entry's tooltip. GUI thread only.

#include <QComboBox>

#include <string>
#include <utility>
#include <vector>

namespace ambervale::app {

// (key, text) of each entry, in order.
using PickerEntries = std::vector<std::pair<std::string, std::string>>;

// Puts the entries into `picker` when they differ from what it holds, then selects the entry of
// `current` (none when no entry has that key), without announcing either.
void fillPicker(QComboBox* picker, const PickerEntries& entries, const std::string& current);
// The key of the entry at `index`.
std::string pickerKey(const QComboBox* picker, int index);

} // namespace ambervale::app
