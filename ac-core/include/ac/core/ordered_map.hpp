#pragma once
// A map from text to value that keeps insertion order and finds names in constant time.
// Names are compared exactly. Replacing a value keeps its place; a new name goes to the end;
// removing an entry keeps the order of the rest.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ac::core {

template <class V> class OrderedMap {
public:
    using Entry = std::pair<std::string, V>;
    using const_iterator = typename std::vector<Entry>::const_iterator;

    const V* find(std::string_view name) const {
        auto it = index_.find(name);
        return it == index_.end() ? nullptr : &entries_[it->second].second;
    }
    V* find(std::string_view name) {
        auto it = index_.find(name);
        return it == index_.end() ? nullptr : &entries_[it->second].second;
    }
    bool contains(std::string_view name) const { return index_.find(name) != index_.end(); }

    // Stores `value` under `name`; returns the value it replaced, if any.
    std::optional<V> insert(std::string_view name, V value) {
        if (auto it = index_.find(name); it != index_.end()) {
            V old = std::move(entries_[it->second].second);
            entries_[it->second].second = std::move(value);
            return old;
        }
        index_.emplace(std::string(name), entries_.size());
        entries_.emplace_back(std::string(name), std::move(value));
        return std::nullopt;
    }

    // The value under `name`, appended default-made at the end when absent.
    V& get_or_append(std::string_view name) {
        if (auto it = index_.find(name); it != index_.end())
            return entries_[it->second].second;
        index_.emplace(std::string(name), entries_.size());
        entries_.emplace_back(std::string(name), V{});
        return entries_.back().second;
    }

    std::optional<V> remove(std::string_view name) {
        auto it = index_.find(name);
        if (it == index_.end())
            return std::nullopt;
        std::size_t pos = it->second;
        V old = std::move(entries_[pos].second);
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(pos));
        reindex();
        return old;
    }

    // Removes every entry for which pred(name, value) holds; the rest keep their order.
    template <class Pred> std::size_t remove_if(Pred pred) {
        std::size_t before = entries_.size();
        std::erase_if(entries_, [&](const Entry& e) { return pred(e.first, e.second); });
        if (entries_.size() != before)
            reindex();
        return before - entries_.size();
    }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    const std::vector<Entry>& entries() const { return entries_; }

    bool operator==(const OrderedMap& other) const { return entries_ == other.entries_; }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    void reindex() {
        index_.clear();
        for (std::size_t i = 0; i < entries_.size(); ++i)
            index_.emplace(entries_[i].first, i);
    }

    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_;
};

} // namespace ac::core
