#pragma once
// The usage of one assistant reply, read from a Claude Code transcript, and the lists of them that
// scans hand around.

#include "core/common/Time.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ambervale::usage {

struct UsageRecord {
    TimePoint time; // whole milliseconds, so a record's key survives the cache
    std::string model;
    std::int64_t input = 0;
    std::int64_t output = 0;
    std::int64_t cacheWrite5m = 0;
    std::int64_t cacheWrite1h = 0;
    std::int64_t cacheRead = 0;
    bool fast = false;
    std::string project; // last component of the session's working folder; "?" when none was given
    std::string session; // Claude Code session id; empty when none was given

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
