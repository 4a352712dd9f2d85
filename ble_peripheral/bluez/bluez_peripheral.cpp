#include "ble_peripheral/bluez/bluez_peripheral.h"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ble_peripheral/bluez/bluez_backend.h"
#include "platform/linux/glib/glib_loop.h"

namespace ble_peripheral {

namespace {

using boost::asio::awaitable;
using bluez::Backend;
using bluez::Done;
using mirovane::GlibLoop;

template <class T>
using Job = std::function<void(Backend&, Done<T>)>;

// Runs `job` on the loop thread and waits for its result without holding a runtime
// thread. Abandoning the wait leaves the job to finish on the loop; its result is dropped.
template <class T>
awaitable<PResult<T>> on_loop(GlibLoop& loop, std::shared_ptr<Backend> backend, Job<T> job) {
    auto [tx, rx] = mirovane::make_oneshot<PResult<T>>();
    auto sender = std::make_shared<mirovane::OneshotSender<PResult<T>>>(std::move(tx));
    loop.invoke([backend, job = std::move(job), sender] {
        job(*backend, [sender](PResult<T> result) { sender->send(std::move(result)); });
    });
    auto result = co_await rx.recv(boost::asio::use_awaitable);
    if (!result) co_return layer_error("the Bluetooth service connection ended");
    co_return std::move(*result);
}

class BluezPeripheral : public Peripheral {
public:
    BluezPeripheral(std::shared_ptr<GlibLoop> loop, std::shared_ptr<Backend> backend)
        : loop_(std::move(loop)), backend_(std::move(backend)) {}
    ~BluezPeripheral() override {
        loop_->invoke_and_wait([backend = backend_] { backend->close(); });
    }

    awaitable<PResult<bool>> is_powered() override {
        return on_loop<bool>(*loop_, backend_, [](Backend& b, Done<bool> done) { b.is_powered(std::move(done)); });
    }
    awaitable<PResult<void>> add_service(BleService service) override {
        return on_loop<void>(*loop_, backend_, [service = std::move(service)](Backend& b, Done<void> done) {
            b.add_service(service, std::move(done));
        });
    }
    awaitable<PResult<void>> start_advertising() override {
        return on_loop<void>(*loop_, backend_, [](Backend& b, Done<void> done) { b.start_advertising(std::move(done)); });
    }
    awaitable<PResult<void>> stop_advertising() override {
        return on_loop<void>(*loop_, backend_, [](Backend& b, Done<void> done) { b.stop_advertising(std::move(done)); });
    }
    awaitable<PResult<void>> update_characteristic(Uuid characteristic, Bytes value) override {
        return on_loop<void>(*loop_, backend_, [characteristic, value = std::move(value)](Backend& b, Done<void> done) {
            b.update_characteristic(characteristic, value, std::move(done));
        });
    }

private:
    std::shared_ptr<GlibLoop> loop_;
    std::shared_ptr<Backend> backend_;
};

}  // namespace

PeripheralOpener bluez_opener(BluezOptions options) {
    return [options](EventSender events) -> awaitable<PResult<std::unique_ptr<Peripheral>>> {
        auto io = co_await boost::asio::this_coro::executor;
        auto loop = std::make_shared<GlibLoop>();
        auto backend = std::make_shared<Backend>(io, std::move(events), options.log);
        // A named awaitable: GCC 12 mishandles non-trivial temporaries inside co_await.
        auto opening = on_loop<void>(*loop, backend, [address = options.bus_address](Backend& b, Done<void> done) {
            b.open(address, std::move(done));
        });
        auto opened = co_await std::move(opening);
        if (!opened) {
            loop->invoke_and_wait([backend] { backend->close(); });
            co_return opened.error();
        }
        if (options.on_exit) {
            options.on_exit([weak_loop = std::weak_ptr<GlibLoop>(loop), weak_backend = std::weak_ptr<Backend>(backend)] {
                auto running = weak_loop.lock();
                auto held = weak_backend.lock();
                if (running && held) running->invoke_and_wait([held] { held->close(); });
            });
        }
        co_return std::unique_ptr<Peripheral>(std::make_unique<BluezPeripheral>(std::move(loop), std::move(backend)));
    };
}

}  // namespace ble_peripheral
