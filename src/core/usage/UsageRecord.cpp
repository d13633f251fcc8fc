/*
 * Holds the out-of-line parts of the shared text, the usage record and the block list. Records are
 * moved once into an immutable block, and lists then pass pointers to it around, so appending one
 * list to another copies no record.
 */
#include "core/usage/UsageRecord.h"

#include "core/usage/Pricing.h"
#include "core/usage/UsageTotals.h"

#include <algorithm>
#include <ostream>

namespace ambervale::usage {

const std::string SharedText::empty_;

SharedText::SharedText(std::string_view text) {
    // Empty text stays a null pointer: it costs no allocation, and str() answers with empty_
    // instead.
    if (!text.empty())
        text_ = std::make_shared<const std::string>(text);
}

SharedText::SharedText(std::string&& text) {
    if (!text.empty())
        text_ = std::make_shared<const std::string>(std::move(text));
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) {
    return out << text.str();
}

std::int64_t UsageRecord::totalTokens() const {
    std::int64_t sum = saturatingAdd(input, output);
    sum = saturatingAdd(sum, cacheWrite5m);
    sum = saturatingAdd(sum, cacheWrite1h);
    return saturatingAdd(sum, cacheRead);
}

std::optional<double> UsageRecord::cost() const {
    return Pricing::cost(*this);
}

UsageRecords::UsageRecords(std::vector<UsageRecord> records) {
    if (!records.empty())
        append(std::make_shared<const std::vector<UsageRecord>>(std::move(records)));
}

void UsageRecords::append(RecordBlock block) {
    // Dropping null and empty blocks here means iterators and flattened() can dereference each
    // stored block.
    if (!block || block->empty())
        return;
    // The size is taken first because the push moves the pointer away.
    size_ += block->size();
    blocks_.push_back(std::move(block));
}

void UsageRecords::append(const UsageRecords& other) {
    for (const RecordBlock& block : other.blocks_)
        append(block);
}

std::vector<UsageRecord> UsageRecords::flattened() const {
    std::vector<UsageRecord> out;
    out.reserve(size_);
    for (const RecordBlock& block : blocks_)
        out.insert(out.end(), block->begin(), block->end());
    return out;
}

bool UsageRecords::operator==(const UsageRecords& other) const {
    // This check must come first: std::equal below is given no end for the other list and would
    // run past a shorter one.
    if (size_ != other.size_)
        return false;
    if (blocks_ == other.blocks_) // the same shared blocks: nothing to compare
        return true;
    return std::equal(begin(), end(), other.begin());
}

} // namespace ambervale::usage
