// The test host with its real Linux backends (--desktop linux) and a paired phone: the
// now-playing state from a fake MPRIS player and a null-sink PulseAudio daemon, volume
// requests, the app list from temporary XDG folders, launching, https pages and icons; and
// a desktop that does not play along: a session bus that never answers, icon files that
// block or are huge. Every daemon, folder and handler is the test's own.
#include "linux_control.h"

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "apps/app_list.h"
#include "apps/icon_png.h"
#include "config/png_image.h"
#include "core/base64.h"
#include "support/dbus_bus.h"
#include "support/fake_player.h"
#include "support/jpeg_writer.h"
#include "support/png_writer.h"
#include "support/pulse_server.h"
#include "support/run_tool.h"
#include "support/silent_socket.h"

namespace mirovane::e2e {
namespace {

// `env` with each of `entries` (NAME=value) in place of the entry of that name.
std::vector<std::string> with(std::vector<std::string> env, const std::vector<std::string>& entries) {
    for (const auto& entry : entries) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
        env.push_back(entry);
    }
    return env;
}

// The most memory a process has held so far (VmHWM), in KiB; -1 when it cannot be read.
long peak_memory_kib(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
}

// Processor time a process has used so far, user and system, in seconds; -1 when unknown.
double cpu_seconds(int pid) {
    const std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The fields after the command's name, which ends with the last ')': utime and stime
    // are the 12th and 13th.
    const auto end = text.rfind(')');
    if (end == std::string::npos) return -1;
    std::istringstream rest(text.substr(end + 2));
    std::string field;
    long ticks = 0;
    for (int i = 1; i <= 13 && rest >> field; ++i)
        if (i >= 12) ticks += std::stol(field);
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}


TEST_F(LinuxControl, PhonesFollowThePlayerAndTheSinkAndSetTheVolume) {
    auto bus = test::DbusBus::start();
    ASSERT_TRUE(bus);
    auto pulse = test::PulseServer::start();
    ASSERT_TRUE(pulse);
    auto player = test::FakePlayer::start(bus->address(), "fakeplayer.instance42");
    ASSERT_TRUE(player);
    ASSERT_TRUE(player->add("org.mpris.MediaPlayer2", "{'DesktopEntry': <'org.example.FakePlayer'>}"));
    ASSERT_TRUE(player->add("org.mpris.MediaPlayer2.Player",
                            "{'PlaybackStatus': <'Playing'>, 'Metadata': <{'xesam:title': <'Song Ä'>, "
                            "'xesam:artist': <['Band', 'Guest']>}>}"));
    pulse->pactl("set-sink-volume @DEFAULT_SINK@ 37%");
    start({"DBUS_SESSION_BUS_ADDRESS=" + bus->address(), "PULSE_SERVER=" + pulse->server()});
    greet();

    const json expected = json::parse(
        R"({"app":"FakePlayer","artist":"Band, Guest","muted":false,"playing":true,"t":"now","title":"Song Ä","volume":37})");
    EXPECT_EQ(now_where([&](const json& j) { return j == expected; }), expected);

    ASSERT_TRUE(player->set("PlaybackStatus", "'Paused'"));
    EXPECT_TRUE(now_where([](const json& j) { return j["playing"] == false; }));
    ASSERT_TRUE(player->set("Metadata", "{'xesam:title': <'Other'>, 'xesam:artist': <['Solo']>}"));
    EXPECT_TRUE(now_where([](const json& j) { return j["title"] == "Other" && j["artist"] == "Solo"; }));

    pulse->pactl("set-sink-volume @DEFAULT_SINK@ 55%");
    EXPECT_TRUE(now_where([](const json& j) { return j["volume"] == 55; }));
    pulse->pactl("set-sink-mute @DEFAULT_SINK@ 1");
    EXPECT_TRUE(now_where([](const json& j) { return j["muted"] == true; }));

    // A volume request unmutes and sets, capped at 100.
    socket_->send(phone_.seal(R"({"t":"volume","v":150})"));
    EXPECT_TRUE(now_where([](const json& j) { return j["volume"] == 100 && j["muted"] == false; }));
    EXPECT_EQ(pulse->pactl("get-sink-mute @DEFAULT_SINK@"), "Mute: no\n");

    // A burst ends at its last value.
    for (int v : {10, 20, 30, 40, 50, 60, 70, 80, 90}) socket_->send(phone_.seal(json{{"t", "volume"}, {"v", v}}.dump()));
    socket_->send(phone_.seal(R"({"t":"volume","v":33})"));
    EXPECT_TRUE(now_where([](const json& j) { return j["volume"] == 33; }));
    EXPECT_NE(pulse->pactl("get-sink-volume @DEFAULT_SINK@").find("/  33% /"), std::string::npos);
}

TEST_F(LinuxControl, WithoutSoundServerOrBusTheHelperSaysWhyAndGoesOn) {
    start({"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir_ / "no-bus").string(),
           "PULSE_SERVER=unix:" + (dir_ / "no-pulse").string()});
    EXPECT_EQ(greet(), json::parse(R"({"app":null,"artist":null,"muted":null,"playing":null,"t":"now","title":null,"volume":null})"));
    socket_->send(phone_.seal(R"({"t":"volume","v":50})"));
    EXPECT_EQ(ask({{"t", "ping"}}, "pong"), json::parse(R"({"t":"pong"})"));
    auto count = [&](const std::string& what) {
        const std::string text = host_->stderr_text();
        int n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    test::poll_until([&] {
        return count("sound server unavailable: Connection refused\n") > 0 && count("media players unavailable: ") > 0;
    }, 10s);
    EXPECT_EQ(count("sound server unavailable: Connection refused\n"), 1) << host_->stderr_text();
    EXPECT_EQ(count("media players unavailable: "), 1) << host_->stderr_text();
}

// The desktop's apps in temporary XDG folders.
class LinuxApps : public LinuxControl {
protected:
    void SetUp() override {
        LinuxControl::SetUp();
        const fs::path xdg = dir_ / "xdg";
        data_ = xdg / "data";
        const fs::path apps = data_ / "applications", system = xdg / "system" / "applications";
        auto entry = [](const std::string& name, const std::string& more = "", const std::string& exec = "true") {
            return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + more;
        };
        const fs::path opener = dir_ / "open-calc.sh", browser = dir_ / "browser.sh";
        write_file(opener, "#!/bin/sh\necho opened $(ulimit -Sn) > '" + (dir_ / "calc-opened").string() + "'\n", true);
        write_file(browser, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (dir_ / "browser-got").string() + "'\n", true);

        write_file(apps / "calc.desktop", entry("Calculator", "", opener.string()));
        write_file(system / "calc.desktop", entry("Old Calculator"));  // shadowed by the user's
        write_file(apps / "sub" / "tool.desktop", entry("Sub Tool"));
        write_file(apps / "hidden.desktop", entry("Hidden", "Hidden=true\n"));
        write_file(apps / "nodisplay.desktop", entry("No Display", "NoDisplay=true\n"));
        write_file(apps / "elsewhere-only.desktop", entry("Elsewhere", "OnlyShowIn=X-Elsewhere;\n"));
        write_file(apps / "tryexec.desktop", entry("Missing", "TryExec=/nonexistent/mirovane-test\n"));
        write_file(apps / "readme.desktop", entry("Tool Readme"));
        write_file(apps / "helper.desktop", entry("Mirovane Helper"));
        write_file(apps / "long.desktop", entry(std::string(70, 'L')));
        write_file(apps / "iconic.desktop", entry("Iconic", "Icon=" + (dir_ / "red.png").string() + "\n"));
        write_file(apps / "themed.desktop", entry("Themed", "Icon=mirovane-test-themed\n"));
        write_file(apps / "browser.desktop",
                   entry("Test Browser", "NoDisplay=true\nMimeType=x-scheme-handler/https;\n", browser.string() + " %u"));
        write_file(xdg / "config" / "mimeapps.list", "[Default Applications]\nx-scheme-handler/https=browser.desktop\n");
        // Image loaders sniff file types through the shared MIME database, which every
        // desktop's data folders hold; the system's own, nothing else of the system's.
        fs::create_directories(xdg / "system");
        fs::create_directory_symlink("/usr/share/mime", xdg / "system" / "mime");

        // A 16 × 16 red icon file and a 48 × 48 half-transparent green one in the hicolor theme.
        write_png(dir_ / "red.png", 16, {255, 0, 0, 255});
        const fs::path hicolor = data_ / "icons" / "hicolor";
        write_file(hicolor / "index.theme",
                   "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\nType=Threshold\n");
        write_png(hicolor / "48x48" / "apps" / "mirovane-test-themed.png", 48, {0, 128, 0, 128});

        env_ = {"XDG_DATA_HOME=" + data_.string(), "XDG_DATA_DIRS=" + (xdg / "system").string(),
                "XDG_CONFIG_HOME=" + (xdg / "config").string(), "XDG_CONFIG_DIRS=" + (xdg / "system-config").string(),
                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir_ / "no-bus").string(),
                "PULSE_SERVER=unix:" + (dir_ / "no-pulse").string()};
    }

    static void write_png(const fs::path& path, std::uint32_t size, std::array<std::uint8_t, 4> rgba) {
        std::vector<std::uint8_t> pixels;
        for (std::uint32_t i = 0; i < size * size; ++i) pixels.insert(pixels.end(), rgba.begin(), rgba.end());
        auto png = apps::encode_png_rgba(size, size, pixels);
        ASSERT_TRUE(png);
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), png->size());
    }

    // A desktop entry of the user's whose icon is `icon`; its phone id.
    std::string icon_app(const std::string& file, const std::string& icon) {
        write_file(data_ / "applications" / file,
                   "[Desktop Entry]\nType=Application\nName=" + file + "\nExec=true\nIcon=" + icon + "\n");
        return apps::app_short_id(file);
    }

    static std::array<std::uint8_t, 4> middle_pixel(const RgbaImage& image) {
        const std::size_t at = ((image.height / 2) * image.width + image.width / 2) * 4;
        return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2], image.rgba[at + 3]};
    }

    // The icon reply's image, decoded.
    std::optional<RgbaImage> icon(const std::string& id) {
        json reply = ask({{"t", "icon"}, {"id", id}}, "icon");
        EXPECT_EQ(reply["id"], id);
        if (!reply["png"].is_string()) return std::nullopt;
        auto bytes = b64_decode(reply["png"].get<std::string>());
        if (!bytes) return std::nullopt;
        auto image = decode_png_rgba(*bytes);
        if (!image.ok()) return std::nullopt;
        return *image;
    }

    fs::path data_;
    std::vector<std::string> env_;
};

TEST_F(LinuxApps, TheListFollowsTheDesktopsRulesAndThePipeline) {
    start(env_);
    greet();
    const json expected = json::parse(R"({"enabled":true,"list":[
        {"id":"DehMwOyaaCTb","n":"Calculator"},
        {"id":"k2JaDeRzMJdr","n":"Iconic"},
        {"id":"Ips2JBAsdiSh","n":"LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL"},
        {"id":"gppfkEms_EcZ","n":"Sub Tool"},
        {"id":"i7J0835_UIno","n":"Themed"}],"t":"apps"})");
    EXPECT_EQ(ask({{"t", "apps"}}, "apps"), expected);
}

TEST_F(LinuxApps, OpensAnAppAndOnlyCheckedHttpsAddresses) {
    // Started with a desktop's soft open-files limit below the hard one: the helper raises its
    // own, and the app it opens gets the desktop's back.
    rlimit own{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
    ASSERT_GT(own.rlim_max, rlim_t(1000));
    const rlimit desktop{1000, own.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &desktop), 0);
    start(env_);
    setrlimit(RLIMIT_NOFILE, &own);
    greet();
    EXPECT_EQ(ask_open({{"t", "open"}, {"id", "DehMwOyaaCTb"}}), json::parse(R"({"ok":true,"t":"opened","why":null})"));
    EXPECT_TRUE(file_becomes(dir_ / "calc-opened", "opened 1000\n"));
    EXPECT_EQ(ask_open({{"t", "open"}, {"id", "AAAAAAAAAAAA"}}), json::parse(R"({"ok":false,"t":"opened","why":"unknown"})"));

    const struct {
        const char* url;
        const char* why;  // nullptr: opened
    } urls[] = {
        {"HTTPS://Example.COM/a b", nullptr},
        {"http://example.com/", "bad_url"},
        {"javascript:alert(1)", "bad_url"},
        {"https://", "bad_url"},
        {"https://a b.com/", "bad_url"},
        {"https://u:p@[::1]:8443/x/../y?q=1#f", nullptr},
    };
    for (const auto& u : urls) {
        json reply = ask_open({{"t", "url"}, {"u", u.url}});
        EXPECT_EQ(reply["ok"], u.why == nullptr) << u.url;
        EXPECT_EQ(reply["why"], u.why ? json(u.why) : json()) << u.url;
    }
    EXPECT_TRUE(file_becomes(dir_ / "browser-got", "https://example.com/a%20b\nhttps://u:p@[::1]:8443/y?q=1#f\n"))
        << read_file(dir_ / "browser-got");
}

TEST_F(LinuxApps, IconsComeAsPngsOfTheRequestedSize) {
    start(env_);
    greet();
    (void)ask({{"t", "apps"}}, "apps");
    const struct {
        const char* name;
        const char* id;
        std::array<std::uint8_t, 4> pixel;
    } cases[] = {
        {"icon file", "k2JaDeRzMJdr", {255, 0, 0, 255}},
        {"themed icon", "i7J0835_UIno", {0, 128, 0, 128}},
    };
    for (const auto& c : cases) {
        auto image = icon(c.id);
        ASSERT_TRUE(image) << c.name;
        EXPECT_EQ(image->width, 64u) << c.name;
        EXPECT_EQ(image->height, 64u) << c.name;
        const std::size_t middle = (32 * 64 + 32) * 4;
        EXPECT_EQ((std::array<std::uint8_t, 4>{image->rgba[middle], image->rgba[middle + 1], image->rgba[middle + 2],
                                               image->rgba[middle + 3]}),
                  c.pixel)
            << c.name;
    }
    EXPECT_EQ(icon("DehMwOyaaCTb"), std::nullopt);  // Calculator has no icon
    EXPECT_EQ(icon("AAAAAAAAAAAA"), std::nullopt);  // no such app
}

// Icons on a stalled mount: regular files whose reads never return (made so by a library
// preloaded into the helper) hold four drawing threads for good. Each is answered with no
// icon once the time budget is up, and the next app's icon then comes at once from a
// thread that is not held. A FIFO, which would block whoever opens it, is not even read.
TEST_F(LinuxApps, HungIconDrawsHoldBackNoOtherIcon) {
    const fs::path fifo = dir_ / "blocked.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string blocked = icon_app("blocked.desktop", fifo.string());
    const fs::path stalled = fs::canonical(dir_) / "stalled";
    std::vector<std::string> hung;
    for (int i = 0; i < 4; ++i) {
        const std::string name = "hung" + std::to_string(i);
        write_png(stalled / (name + ".png"), 16, {0, 0, 255, 255});
        hung.push_back(icon_app(name + ".desktop", (stalled / (name + ".png")).string()));
    }
    const char* asan = std::getenv("ASAN_OPTIONS");
    start(with(env_, {"LD_PRELOAD=" + std::string(MIROVANE_BINARY_DIR) + "/libmirovane_stalled_reads.so",
                      "MIROVANE_TEST_STALLED_DIR=" + stalled.string(),
                      // The preloaded library comes before the address sanitizer's runtime.
                      "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":verify_asan_link_order=0"}));
    greet();
    (void)ask({{"t", "apps"}}, "apps");
    EXPECT_EQ(icon(blocked), std::nullopt);
    for (const auto& id : hung) EXPECT_EQ(icon(id), std::nullopt) << id;
    auto red = icon("k2JaDeRzMJdr");
    ASSERT_TRUE(red) << "the icon waited for a drawing thread and came empty";
    EXPECT_EQ(middle_pixel(*red), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
}

// An image that asks for more than the budget is refused before it is decoded: a
// progressive JPEG of 16000 × 16000 in 500 KB (its decoder holds 512 MB of coefficients),
// a 1-bit PNG of 65536 × 65536 in 510 KB (4 billion pixels to go through) and an SVG of
// 100,000 elements in 400 KB (its renderer holds about 200 MB) come as no icon, while the
// helper's peak memory and processor time barely move. Within the budget they are drawn.
TEST_F(LinuxApps, AnImageOverTheBudgetIsRefusedBeforeItIsDecoded) {
    auto write_bytes = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return icon_app(name + ".desktop", (dir_ / name).string());
    };
    auto bits = test::png_solid(65536, 65536, {255, 255, 255, 255}, {test::PngColour::Gray, 1});
    ASSERT_TRUE(bits);
    auto svg = [](const std::string& body) {
        const std::string text = "<svg xmlns='http://www.w3.org/2000/svg' width='64' height='64'>" + body + "</svg>";
        return std::vector<std::uint8_t>(text.begin(), text.end());
    };
    std::string elements;
    for (int i = 0; i < 100000; ++i) elements += "<g/>";
    const struct {
        const char* name;
        std::string id;
        std::optional<std::array<std::uint8_t, 4>> pixel;  // nothing: refused
    } cases[] = {
        // Peak memory only grows: the case a decoder would take least for comes first.
        {"SVG of 100,000 elements", write_bytes("huge.svg", svg(elements)), std::nullopt},
        {"progressive JPEG, 16000 × 16000",
         write_bytes("huge.jpg", test::jpeg_solid(16000, 16000, {0, 0, 0}, {.progressive = true, .gray = true})),
         std::nullopt},
        {"1-bit PNG, 65536 × 65536", write_bytes("huge.png", *bits), std::nullopt},
        {"SVG, a square", write_bytes("small.svg", svg("<rect width='64' height='64' fill='#00ff00'/>")),
         std::array<std::uint8_t, 4>{0, 255, 0, 255}},
        {"progressive JPEG, 600 × 400",
         write_bytes("small.jpg", test::jpeg_solid(600, 400, {0, 0, 255}, {.progressive = true})),
         std::array<std::uint8_t, 4>{0, 0, 255, 255}},
    };
    start(env_);
    greet();
    (void)ask({{"t", "apps"}}, "apps");
    ASSERT_TRUE(icon("k2JaDeRzMJdr"));  // the drawing machinery is up
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const long memory_before = peak_memory_kib(host_->pid());
        const double cpu_before = cpu_seconds(host_->pid());
        ASSERT_GT(memory_before, 0);
        auto image = icon(c.id);
        const long memory_growth = peak_memory_kib(host_->pid()) - memory_before;
        const double cpu_used = cpu_seconds(host_->pid()) - cpu_before;
        RecordProperty(std::string(c.name) + ": peak memory growth KiB", std::to_string(memory_growth));
        RecordProperty(std::string(c.name) + ": processor seconds", std::to_string(cpu_used));
        EXPECT_LT(memory_growth, 64 * 1024) << "peak memory grew by " << memory_growth << " KiB";
        EXPECT_LT(cpu_used, 2.0) << "the draw took " << cpu_used << " s of processor time";
        if (!c.pixel) {
            EXPECT_EQ(image, std::nullopt);
            continue;
        }
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, 64u);
        const auto pixel = middle_pixel(*image);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(pixel[i], (*c.pixel)[i], 2) << i;
    }
}

// 8192 × 8192 pixels, the most the budget takes, in about 270 KB of PNG: decoded whole
// that is 256 MB. The icon comes while the helper's peak memory barely moves.
TEST_F(LinuxApps, AHugeImageIsDrawnWithinASmallMemoryBound) {
    auto png = test::png_solid(8192, 8192, {255, 0, 0, 255});
    ASSERT_TRUE(png);
    std::ofstream(dir_ / "huge.png", std::ios::binary).write(reinterpret_cast<const char*>(png->data()), png->size());
    const std::string huge = icon_app("huge.desktop", (dir_ / "huge.png").string());
    start(env_);
    greet();
    (void)ask({{"t", "apps"}}, "apps");
    ASSERT_TRUE(icon("k2JaDeRzMJdr"));  // the drawing machinery is up
    const long before = peak_memory_kib(host_->pid());
    ASSERT_GT(before, 0);
    // A draw that outlasts the phone's wait is kept for its next request.
    std::optional<RgbaImage> image;
    const bool drawn = test::poll_until([&] { return (image = icon(huge)).has_value(); }, 60s);
    const long growth = peak_memory_kib(host_->pid()) - before;
    RecordProperty("peak_memory_growth_kib", std::to_string(growth));
    EXPECT_LT(growth, 64 * 1024) << "peak memory grew by " << growth << " KiB";
    ASSERT_TRUE(drawn);
    EXPECT_EQ(image->width, 64u);
    EXPECT_EQ(image->height, 64u);
    EXPECT_EQ(middle_pixel(*image), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
}

// Themed icons come from the theme the user chose, not only from the fallback themes.
TEST_F(LinuxApps, ThemedIconsComeFromTheUsersTheme) {
    const fs::path theme = data_ / "icons" / "MirovaneUser";
    write_file(theme / "index.theme", "[Icon Theme]\nName=Mirovane User\nInherits=hicolor\nDirectories=48x48/apps\n\n"
                                      "[48x48/apps]\nSize=48\nType=Threshold\n");
    write_png(theme / "48x48" / "apps" / "mirovane-test-themed.png", 48, {0, 0, 255, 255});
    const fs::path xdg = dir_ / "xdg";
    // The desktop's interface settings: a schema of that name with its one key we read,
    // and a settings backend in a file.
    const fs::path schemas = dir_ / "schemas" / "glib-2.0" / "schemas";
    write_file(schemas / "interface.gschema.xml",
               "<schemalist><schema id='org.gnome.desktop.interface' path='/org/gnome/desktop/interface/'>"
               "<key name='icon-theme' type='s'><default>'Adwaita'</default></key></schema></schemalist>\n");
    auto compiled = test::run_tool({"glib-compile-schemas", schemas.string()});
    ASSERT_TRUE(compiled && compiled->exit_code == 0) << "glib-compile-schemas";
    write_file(xdg / "config" / "glib-2.0" / "settings" / "keyfile",
               "[org/gnome/desktop/interface]\nicon-theme='MirovaneUser'\n");

    const struct {
        const char* name;
        const char* settings_ini_theme;
        std::vector<std::string> env;
    } cases[] = {
        {"GTK's settings file", "MirovaneUser", {}},
        {"the desktop's interface settings, which come first", "hicolor",
         {"XDG_DATA_DIRS=" + (xdg / "system").string() + ":" + (dir_ / "schemas").string(),
          "GSETTINGS_BACKEND=keyfile"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(xdg / "config" / "gtk-3.0" / "settings.ini",
                   std::string("[Settings]\ngtk-icon-theme-name=") + c.settings_ini_theme + "\n");
        host_.reset();
        start(with(env_, c.env));
        greet();
        (void)ask({{"t", "apps"}}, "apps");
        auto image = icon("i7J0835_UIno");
        ASSERT_TRUE(image);
        EXPECT_EQ(middle_pixel(*image), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
    }
}

// A session bus that takes the connection and never answers: the now-playing state keeps
// its volume and follows volume requests, and launching fails within its limit instead of
// holding the phone's session.
TEST_F(LinuxApps, ASilentSessionBusHoldsNothingUp) {
    auto silent = test::SilentSocket::start();
    ASSERT_TRUE(silent);
    auto pulse = test::PulseServer::start();
    ASSERT_TRUE(pulse);
    pulse->pactl("set-sink-volume @DEFAULT_SINK@ 37%");
    start(with(env_,
               {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + silent->path().string(), "PULSE_SERVER=" + pulse->server()}));
    greet();
    EXPECT_TRUE(now_where([](const json& j) { return j["volume"] == 37; }));
    socket_->send(phone_.seal(R"({"t":"volume","v":64})"));
    EXPECT_TRUE(now_where([](const json& j) { return j["volume"] == 64; }));

    const json failed = json::parse(R"({"ok":false,"t":"opened","why":"failed"})");
    EXPECT_EQ(ask_open({{"t", "open"}, {"id", "DehMwOyaaCTb"}}), failed);
    EXPECT_EQ(ask_open({{"t", "url"}, {"u", "https://example.com/"}}), failed);
    EXPECT_EQ(ask({{"t", "ping"}}, "pong"), json::parse(R"({"t":"pong"})"));
    EXPECT_FALSE(fs::exists(dir_ / "calc-opened"));
    EXPECT_TRUE(host_->stderr_says("media players unavailable: the bus did not answer within")) << host_->stderr_text();
}

}  // namespace
}  // namespace mirovane::e2e
