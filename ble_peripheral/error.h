#pragma once
// The error every peripheral operation can give, and the result type that carries it.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/panic.h"

namespace ble_peripheral {

enum class PeripheralErrorKind { Bluez, CoreBluetooth, Windows, PermissionDenied, ChannelError };

struct PeripheralError {
    std::string message;  // first line of the display
    std::string detail;   // second line of the display
    std::string summary;  // "message: detail"
    PeripheralErrorKind kind = PeripheralErrorKind::Bluez;
};

// A failure reported by the Bluetooth daemon or the bus: `code` is the D-Bus error name
// (or the layer's own), `detail` the text that came with it.
PeripheralError bluez_error(std::string_view code, std::string_view detail);
// The layer's own failures ("Characteristic not found", ...): the text stands in detail.
PeripheralError layer_error(std::string_view text);

std::string_view kind_name(PeripheralErrorKind kind);

// "**BlePeripheral <kind> Error**\n\n\t<message>:\n\t\t<detail>"
std::string display(const PeripheralError& error);

// A value or a PeripheralError. Default-constructed it holds an error that says so, so
// it can sit in completion signatures.
template <class T>
class [[nodiscard]] PResult {
public:
    PResult() : v_(std::in_place_index<1>, layer_error("no result")) {}
    PResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    PResult(PeripheralError e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    // Taking the value of a failure (or the error of a success) is a broken invariant.
    T& value() & { return get_value(); }
    const T& value() const& { return const_cast<PResult*>(this)->get_value(); }
    T&& value() && { return std::move(get_value()); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const PeripheralError& error() const {
        if (ok()) mirovane::panic("peripheral result holds no error");
        return std::get<1>(v_);
    }

private:
    T& get_value() {
        if (!ok()) mirovane::panic("peripheral operation failed: " + std::get<1>(v_).summary);
        return std::get<0>(v_);
    }
    std::variant<T, PeripheralError> v_;
};

template <>
class [[nodiscard]] PResult<void> {
public:
    PResult() = default;  // success
    PResult(PeripheralError e) : error_(std::move(e)) {}
    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    const PeripheralError& error() const {
        if (ok()) mirovane::panic("peripheral result holds no error");
        return *error_;
    }

private:
    std::optional<PeripheralError> error_;
};

}  // namespace ble_peripheral
