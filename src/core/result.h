#pragma once
// Outcomes that outside input or the environment can cause come back as values: either
// a T or a short English text saying why not.
#include <source_location>
#include <string>
#include <utility>
#include <variant>

#include "core/panic.h"

namespace mirovane {

struct Error {
    std::string text;
};

inline Error err(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { return std::get<1>(v_).text; }

    // A failure here is a broken invariant: panic with "what: error".
    T expect(std::string_view what, std::source_location where = std::source_location::current()) && {
        if (!ok()) panic(std::string(what) + ": " + error(), where);
        return std::get<0>(std::move(v_));
    }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error e) : error_(std::move(e.text)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_; }

    void expect(std::string_view what, std::source_location where = std::source_location::current()) const {
        if (failed_) panic(std::string(what) + ": " + error_, where);
    }

private:
    std::string error_;
    bool failed_ = false;
};

}  // namespace mirovane
