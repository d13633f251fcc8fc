#pragma once
// The usage of one assistant reply, read from a Claude Code transcript, and the lists of them that
// scans hand around.

#include "core/common/Time.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambervale::usage {

// An immutable text shared by the records that hold it (most records of a transcript name one
// session, one project and a few models), so a record costs a pointer per text, not a copy.
// Reads as a const std::string& or a std::string_view.
class SharedText {
public:
    SharedText() = default;
    SharedText(const char* text) : SharedText(std::string_view(text)) {}
    SharedText(std::string_view text);
    SharedText(const std::string& text) : SharedText(std::string_view(text)) {}
    SharedText(std::string&& text);

    const std::string& str() const { return text_ ? *text_ : empty_; }
    operator const std::string&() const { return str(); }
    operator std::string_view() const { return str(); }
    std::string_view view() const { return str(); }
    const char* c_str() const { return str().c_str(); }
    std::size_t size() const { return str().size(); }
    bool empty() const { return str().empty(); }
    bool starts_with(std::string_view prefix) const { return view().starts_with(prefix); }
    // Whether two texts share one copy (then they are equal without a look at the bytes).
    bool sameCopy(const SharedText& other) const { return text_ == other.text_; }

    friend bool operator==(const SharedText& a, const SharedText& b) {
        return a.text_ == b.text_ || a.view() == b.view();
    }
    friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const SharedText& a, const std::string& b) { return a.view() == b; }
    friend bool operator==(const SharedText& a, const char* b) { return a.view() == b; }
    friend auto operator<=>(const SharedText& a, const SharedText& b) { return a.view() <=> b.view(); }
    friend std::string operator+(std::string a, const SharedText& b) { return a.append(b.view()); }
    friend std::string operator+(const SharedText& a, std::string_view b) { return std::string(a.view()).append(b); }
    friend std::ostream& operator<<(std::ostream& out, const SharedText& text);

private:
    static const std::string empty_;
    std::shared_ptr<const std::string> text_;
};

struct UsageRecord {
    TimePoint time; // whole milliseconds, so a record's key survives the cache
    SharedText model;
    std::int64_t input = 0;
    std::int64_t output = 0;
    std::int64_t cacheWrite5m = 0;
    std::int64_t cacheWrite1h = 0;
    std::int64_t cacheRead = 0;
    bool fast = false;
    SharedText project; // last component of the session's working folder; "?" when none was given
    SharedText session; // Claude Code session id; empty when none was given

    // The sum of the five counts, saturating at the 64-bit limits.
    std::int64_t totalTokens() const;
    // Estimated dollars, or none when the model has no price.
    std::optional<double> cost() const;

    bool operator==(const UsageRecord&) const = default;
};

// A run of records that nobody changes any more; scans share these between the scanner's store and
// every result they hand out, so a result costs one pointer per block, not one copy per record.
using RecordBlock = std::shared_ptr<const std::vector<UsageRecord>>;

// Records as a sequence of shared blocks, read front to back like one list.
class UsageRecords {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = UsageRecord;
        using difference_type = std::ptrdiff_t;
        using pointer = const UsageRecord*;
        using reference = const UsageRecord&;

        const_iterator() = default;
        reference operator*() const { return (*(*blocks_)[block_])[index_]; }
        pointer operator->() const { return &**this; }
        const_iterator& operator++() {
            ++index_;
            settle();
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator& other) const { return block_ == other.block_ && index_ == other.index_; }

    private:
        friend class UsageRecords;
        const_iterator(const std::vector<RecordBlock>* blocks, std::size_t block) : blocks_(blocks), block_(block) {
            settle();
        }
        // Moves past the ends of blocks, and past empty blocks, to the next record or the end.
        void settle() {
            while (block_ < blocks_->size() && index_ >= (*blocks_)[block_]->size()) {
                ++block_;
                index_ = 0;
            }
        }
        const std::vector<RecordBlock>* blocks_ = nullptr;
        std::size_t block_ = 0;
        std::size_t index_ = 0;
    };

    UsageRecords() = default;
    explicit UsageRecords(std::vector<UsageRecord> records);

    void append(RecordBlock block);
    void append(const UsageRecords& other);

    const_iterator begin() const { return {&blocks_, 0}; }
    const_iterator end() const { return {&blocks_, blocks_.size()}; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const std::vector<RecordBlock>& blocks() const { return blocks_; }
    // One plain list (a copy), for callers that want indexes.
    std::vector<UsageRecord> flattened() const;

    // Equal when they hold the same records in the same order, however they are split into blocks.
    bool operator==(const UsageRecords& other) const;

private:
    std::vector<RecordBlock> blocks_;
    std::size_t size_ = 0;
};

} // namespace ambervale::usage

template <> struct std::hash<ambervale::usage::SharedText> {
    std::size_t operator()(const ambervale::usage::SharedText& text) const noexcept {
        return std::hash<std::string_view>()(text.view());
    }
};
