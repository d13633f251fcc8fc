#pragma once
// The picker of an account's Dock colour: a swatch for no colour ("Standard Claude icon"), then one
// per Dock colour in the picker's order; the chosen one wears a ring. A click chooses and tells
// `chosen`. GUI thread only.

#include <QAbstractButton>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

namespace ambervale::app {

class ColorSwatches final : public QWidget {
    Q_OBJECT

public:
    explicit ColorSwatches(std::optional<std::string> selection = std::nullopt, QWidget* parent = nullptr);

    const std::optional<std::string>& selection() const { return selection_; }
    // Moves the ring without telling `chosen`.
    void setSelection(std::optional<std::string> selection);
    // The swatch of a colour name, or of no colour; null for a name not in the picker. Its object
    // name is "swatch.<name>" or "swatch.none".
    QAbstractButton* swatch(const std::optional<std::string>& name) const;

signals:
    void chosen(const std::optional<std::string>& name);

private:
    std::optional<std::string> selection_;
    std::vector<QAbstractButton*> swatches_;
};

} // namespace ambervale::app
