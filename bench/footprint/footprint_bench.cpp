// Memory and processor cost of the running helper, as a user has it: the built
// mirovane-helper on an Xvfb of its own with a tray host and a private session bus (no key
// store), a sound server of its own, and one phone paired so that the popover starts
// hidden. Prints, per process of its tree (the helper, WebKit's web and network processes)
// and summed, PSS, USS and RSS after start, after 30 s hidden and after 30 s shown again,
// with the processor time and the wake-ups of each 30 s, and the tree's resident pages
// counted once; then the same for the headless test host. Figures only; asserts nothing.
//
// Processor time is the threads' run time from /proc/<pid>/task/*/schedstat (nanoseconds),
// not wall time; a busy machine still inflates it a little, so compare several runs.
//
// bench_footprint [--seconds N] [--settle N] [--runs N] [--skip-desktop] [--skip-host]
//                 [--bin DIR] [--env NAME=VALUE]... [--shot FILE]
// --bin: the folder of another build's mirovane-helper and mirovane-test-host, to compare;
// --env: a variable for the desktop helper, to try its effect; --shot: a picture of the
// screen taken as soon as the popover is on it after the click.
#include <dirent.h>
#include <gdk/gdk.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "support/dbus_bus.h"
#include "support/fake_tray_host.h"
#include "support/poll.h"
#include "support/pulse_server.h"
#include "support/read_file.h"
#include "support/run_tool.h"
#include "support/spawn_reading_fd.h"
#include "support/xvfb.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using mirovane::test::read_file;

std::string bin_dir = MIROVANE_BINARY_DIR;
std::vector<std::string> extra_env;  // --env NAME=VALUE, for trying a variable's effect
// Start-up work (the page's first compile and collections, caches filling) ends within
// this; the figures "after start" are taken once it has passed.
std::chrono::seconds settle{30};
std::string shot_path;  // --shot FILE: the screen right after the click that shows the popover
std::string run_suffix;  // "-2" for the second of several runs: each run keeps its own picture

// ---- What /proc says about one process ---------------------------------------------------

// PSS shares each page among the processes that map it, USS counts the pages no other process
// maps: both move as other programs on the machine map and unmap the same libraries (another
// WebKit user, a test run), which tree_pages_kib() does not.
struct Memory {
    long pss_kib = 0, uss_kib = 0, rss_kib = 0;
};

Memory memory_of(int pid) {
    Memory m;
    std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    std::string key;
    long value;
    std::string unit;
    while (in >> key) {
        if (key == "Rss:" && in >> value >> unit) m.rss_kib = value;
        else if (key == "Pss:" && in >> value >> unit) m.pss_kib = value;
        else if ((key == "Private_Clean:" || key == "Private_Dirty:") && in >> value >> unit) m.uss_kib += value;
        else in.ignore(1 << 16, '\n');
    }
    return m;
}

// The tree's resident pages, each counted once however many of its processes map it: what
// the tree holds on a machine where nothing else shares its libraries, the bound its summed
// PSS reaches there. Needs the page frame numbers, which only root may read; 0 otherwise.
long tree_pages_kib(const std::vector<int>& pids) {
    std::unordered_set<std::uint64_t> frames;
    for (int pid : pids) {
        std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
        const int pagemap = ::open(("/proc/" + std::to_string(pid) + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
        if (pagemap < 0) continue;
        std::string line;
        std::vector<std::uint64_t> entries;
        while (std::getline(maps, line)) {
            unsigned long begin = 0, end = 0;
            if (std::sscanf(line.c_str(), "%lx-%lx", &begin, &end) != 2 || line.find("[vsyscall]") != std::string::npos)
                continue;
            const std::size_t pages = (end - begin) / 4096;
            entries.resize(pages);
            const ssize_t got = ::pread(pagemap, entries.data(), pages * 8, static_cast<off_t>(begin / 4096 * 8));
            for (ssize_t i = 0; i < got / 8; ++i) {
                const std::uint64_t e = entries[i];
                const std::uint64_t frame = e & ((1ull << 55) - 1);
                if ((e >> 63) & 1 && frame) frames.insert(frame);
            }
        }
        ::close(pagemap);
    }
    return static_cast<long>(frames.size() * 4);
}

// Run time and context switches of each thread.
struct ThreadTimes {
    std::map<int, unsigned long long> run_ns;
    std::map<int, unsigned long long> switches;
};

ThreadTimes times_of(int pid) {
    ThreadTimes t;
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(task.c_str());
    if (!dir) return t;
    while (dirent* entry = ::readdir(dir)) {
        const int tid = std::atoi(entry->d_name);
        if (tid <= 0) continue;
        std::istringstream sched(read_file(task + "/" + entry->d_name + "/schedstat"));
        unsigned long long ns = 0;
        if (sched >> ns) t.run_ns[tid] = ns;
        std::istringstream status(read_file(task + "/" + entry->d_name + "/status"));
        std::string line;
        unsigned long long switches = 0;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                switches += std::stoull(line.substr(line.find(':') + 1));
        }
        t.switches[tid] = switches;
    }
    ::closedir(dir);
    return t;
}

// What the threads alive at the end used since `before` (a thread born meanwhile counts whole).
std::pair<double, unsigned long long> used_since(const ThreadTimes& before, const ThreadTimes& after) {
    unsigned long long ns = 0, switches = 0;
    for (const auto& [tid, value] : after.run_ns) {
        auto was = before.run_ns.find(tid);
        ns += value - (was == before.run_ns.end() ? 0 : std::min(was->second, value));
    }
    for (const auto& [tid, value] : after.switches) {
        auto was = before.switches.find(tid);
        switches += value - (was == before.switches.end() ? 0 : std::min(was->second, value));
    }
    return {ns / 1e6, switches};
}

std::string comm_of(int pid) {
    std::string name = read_file("/proc/" + std::to_string(pid) + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

int parent_of(int pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    int ppid = -1;
    rest >> state >> ppid;
    return ppid;
}

// The process and its descendants.
std::vector<int> tree_of(int root) {
    std::map<int, int> parents;
    DIR* dir = ::opendir("/proc");
    while (dirent* entry = dir ? ::readdir(dir) : nullptr) {
        const int pid = std::atoi(entry->d_name);
        if (pid > 0) parents[pid] = parent_of(pid);
    }
    if (dir) ::closedir(dir);
    std::vector<int> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (const auto& [pid, ppid] : parents)
            if (ppid == tree[i]) tree.push_back(pid);
    return tree;
}

std::string role_of(int pid, int root, const std::string& root_name) {
    if (pid == root) return root_name;
    const std::string comm = comm_of(pid);
    if (comm.rfind("WebKitWebProces", 0) == 0) return "web process";
    if (comm.rfind("WebKitNetworkPr", 0) == 0) return "network process";
    return comm;
}

// ---- Printing ---------------------------------------------------------------------------

struct Row {
    std::string process;
    Memory memory;
    std::optional<std::pair<double, unsigned long long>> cpu;  // ms and switches in the period
};

void print_rows(const std::string& phase, std::vector<Row> rows, bool with_sum, long tree_kib = 0) {
    if (with_sum) {
        Row sum{"sum", {}, std::pair<double, unsigned long long>{0, 0}};
        bool any_cpu = false;
        for (const auto& r : rows) {
            sum.memory.pss_kib += r.memory.pss_kib;
            sum.memory.rss_kib += r.memory.rss_kib;
            sum.memory.uss_kib += r.memory.uss_kib;
            if (r.cpu) {
                any_cpu = true;
                sum.cpu->first += r.cpu->first;
                sum.cpu->second += r.cpu->second;
            }
        }
        if (!any_cpu) sum.cpu.reset();
        rows.push_back(sum);
    }
    for (const auto& r : rows) {
        std::printf("footprint: %-22s %-16s PSS %6.1f MiB  USS %6.1f MiB  RSS %6.1f MiB", phase.c_str(),
                    r.process.c_str(), r.memory.pss_kib / 1024.0, r.memory.uss_kib / 1024.0, r.memory.rss_kib / 1024.0);
        if (r.cpu) std::printf("  CPU %8.1f ms  wake-ups %6llu", r.cpu->first, r.cpu->second);
        std::printf("\n");
    }
    if (tree_kib > 0)
        std::printf("footprint: %-22s %-16s pages counted once %6.1f MiB\n", phase.c_str(), "tree",
                    tree_kib / 1024.0);
    std::fflush(stdout);
}

// Memory of every process of the tree, and what each used over `period`.
std::vector<Row> measure_tree(int root, std::chrono::seconds period, const std::string& root_name = "helper") {
    const auto tree = tree_of(root);
    std::map<int, ThreadTimes> before;
    for (int pid : tree) before[pid] = times_of(pid);
    std::this_thread::sleep_for(period);
    std::vector<Row> rows;
    for (int pid : tree_of(root)) {
        Row row{role_of(pid, root, root_name), memory_of(pid), std::nullopt};
        row.cpu = used_since(before[pid], times_of(pid));
        rows.push_back(row);
    }
    return rows;
}

std::vector<Row> memory_rows(int root, const std::string& root_name = "helper") {
    std::vector<Row> rows;
    for (int pid : tree_of(root)) rows.push_back(Row{role_of(pid, root, root_name), memory_of(pid), std::nullopt});
    return rows;
}

// ---- The helper on a desktop ------------------------------------------------------------

struct Dirs {
    fs::path root;
    explicit Dirs(const std::string& name) {
        root = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
        fs::remove_all(root);
        for (const char* dir : {"home", "config", "data", "cache", "state", "runtime"}) fs::create_directories(root / dir);
        fs::permissions(root / "runtime", fs::perms::owner_all);
    }
    ~Dirs() { fs::remove_all(root); }
    std::vector<std::string> env() const {
        std::vector<std::string> env;
        for (const char* inherited : {"PATH", "LANG"})
            if (const char* value = std::getenv(inherited)) env.push_back(std::string(inherited) + "=" + value);
        env.push_back("HOME=" + (root / "home").string());
        env.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
        env.push_back("XDG_DATA_HOME=" + (root / "data").string());
        env.push_back("XDG_CACHE_HOME=" + (root / "cache").string());
        env.push_back("XDG_STATE_HOME=" + (root / "state").string());
        env.push_back("XDG_RUNTIME_DIR=" + (root / "runtime").string());
        env.push_back("NO_AT_BRIDGE=1");
        return env;
    }
};

// One paired phone, so the popover starts hidden as on any day after the first, and the
// helper's key it knows (in the key file: the benchmark's session has no keyring).
void pair_one_phone(const fs::path& data) {
    fs::create_directories(data);
    std::ofstream(data / "identity.key", std::ios::binary) << std::string(32, '\x07');
    std::ofstream(data / "devices.v2.json")
        << "{\n  \"devices\": [\n    {\n      \"id\": \"0123456789abcdef\",\n      \"name\": \"Bench phone\",\n"
           "      \"pk\": \"hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=\",\n      \"last_seen\": 0\n    }\n  ]\n}\n";
}

// The whole screen of `display` as it is now, as PNG. The display is opened for this one
// picture: the next run has an X server of its own, and one left open on this run's would
// end the benchmark when its server goes.
void save_screen(const std::string& display, const std::string& path) {
    static const bool ready = [] {
        gdk_parse_args(nullptr, nullptr);  // readies GDK without opening a display
        return true;
    }();
    (void)ready;
    GdkDisplay* opened = gdk_display_open(display.c_str());
    if (!opened) return;
    GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(opened));
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    if (shot) {
        gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
        g_object_unref(shot);
    }
    gdk_display_close(opened);
}

bool popover_visible() {
    auto found = mirovane::test::run_tool({"xdotool", "search", "--onlyvisible", "--name", "^Mirovane$"});
    return found && found->exit_code == 0 && found->out.size() > 1;
}

bool bench_desktop(std::chrono::seconds period) {
    auto xvfb = mirovane::test::Xvfb::start(1280, 800);
    auto bus = mirovane::test::DbusBus::start(mirovane::test::DbusBus::Kind::SessionWithoutServices);
    if (!xvfb || !bus) {
        std::fprintf(stderr, "footprint: no Xvfb or dbus-daemon\n");
        return false;
    }
    ::setenv("DISPLAY", xvfb->display().c_str(), 1);  // for xdotool
    // A sound server with one sink, as on a desktop: the helper reads it every 10 s.
    auto pulse = mirovane::test::PulseServer::start();
    if (!pulse) std::fprintf(stderr, "footprint: no PulseAudio; the helper runs without a sound server\n");
    auto host = mirovane::test::FakeTrayHost::start(bus->address());
    if (!host) {
        std::fprintf(stderr, "footprint: the tray host did not start\n");
        return false;
    }
    Dirs dirs("mirovane-footprint");
    pair_one_phone(dirs.root / "data" / "com.tolvery.mirovane.helper");
    auto env = dirs.env();
    env.push_back("DISPLAY=" + xvfb->display());
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus->address());
    if (pulse) env.push_back("PULSE_SERVER=" + pulse->server());
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    const auto log = dirs.root / "helper.err";
    const pid_t pid = mirovane::test::spawn_daemon({bin_dir + "/mirovane-helper"}, env,
                                                   log.string());
    if (pid <= 0) return false;
    auto end = [&] {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    };

    const auto registrations = host->wait_for_registrations(1, 30s);
    if (registrations.empty()) {
        std::fprintf(stderr, "footprint: the helper's icon never registered\n%s", read_file(log).c_str());
        end();
        return false;
    }
    const std::string item = registrations[0].service;
    mirovane::test::poll_until([&] { return tree_of(pid).size() >= 3; }, 30s, 100ms);
    std::this_thread::sleep_for(settle);
    print_rows("after start", memory_rows(pid), true, tree_pages_kib(tree_of(pid)));
    auto hidden = measure_tree(pid, period);
    print_rows("hidden " + std::to_string(period.count()) + " s", hidden, true, tree_pages_kib(tree_of(pid)));

    // A click on the icon shows the popover; its page is already loaded.
    host->activate(item, 1200, 790);
    if (!mirovane::test::poll_until(popover_visible, 20s, 10ms))
        std::fprintf(stderr, "footprint: the popover did not show\n");
    if (!shot_path.empty()) {
        const fs::path shot(shot_path);
        save_screen(xvfb->display(), (shot.parent_path() / (shot.stem().string() + run_suffix + shot.extension().string())).string());
    }
    std::this_thread::sleep_for(2s);
    auto shown = measure_tree(pid, period);
    print_rows("shown " + std::to_string(period.count()) + " s", shown, true, tree_pages_kib(tree_of(pid)));

    const auto menu = host->menu(item);
    if (menu.size() == 2) host->click_menu(item, menu[1].id);
    int status = 0;
    if (!mirovane::test::poll_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 10s)) end();
    const std::string errors = read_file(log);
    if (!errors.empty()) std::printf("footprint: the helper said:\n%s", errors.c_str());
    return true;
}

// ---- The headless test host -------------------------------------------------------------

bool bench_test_host(std::chrono::seconds period) {
    Dirs dirs("mirovane-footprint-host");
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, (dirs.root / "host.err").c_str(), O_WRONLY | O_CREAT, 0600);
    std::vector<std::string> args = {bin_dir + "/mirovane-test-host", "--port", "0",
                                     "--data-dir", (dirs.root / "data").string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env = dirs.env();
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (rc != 0) {
        ::close(in[1]);
        return false;
    }
    std::this_thread::sleep_for(settle);
    print_rows("after start", memory_rows(pid, "test host"), false);
    auto idle = measure_tree(pid, period, "test host");
    print_rows("idle " + std::to_string(period.count()) + " s", idle, false);
    ::close(in[1]);  // the end of its input ends it
    int status = 0;
    if (!mirovane::test::poll_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 10s)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    const std::string errors = read_file(dirs.root / "host.err");
    if (!errors.empty()) std::printf("footprint: the test host said:\n%s", errors.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::chrono::seconds period{30};
    int runs = 1;
    bool desktop = true, test_host = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) period = std::chrono::seconds(std::atoi(argv[++i]));
        else if (arg == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--skip-desktop") desktop = false;
        else if (arg == "--skip-host") test_host = false;
        else if (arg == "--bin" && i + 1 < argc) bin_dir = argv[++i];
        else if (arg == "--env" && i + 1 < argc) extra_env.emplace_back(argv[++i]);
        else if (arg == "--settle" && i + 1 < argc) settle = std::chrono::seconds(std::atoi(argv[++i]));
        else if (arg == "--shot" && i + 1 < argc) shot_path = argv[++i];
        else {
            std::fprintf(stderr, "usage: bench_footprint [--seconds N] [--settle N] [--runs N] [--skip-desktop] [--skip-host] [--bin DIR]\n"
                         "                       [--env NAME=VALUE]... [--shot FILE]\n");
            return 2;
        }
    }
    for (int run = 1; run <= runs; ++run) {
        if (runs > 1) std::printf("footprint: run %d of %d\n", run, runs);
        run_suffix = run > 1 ? "-" + std::to_string(run) : "";
        if (desktop && !bench_desktop(period)) std::printf("footprint: the desktop run did not complete\n");
        if (test_host && !bench_test_host(period)) std::printf("footprint: the test host run did not complete\n");
    }
    return 0;
}
