// Starts a program and prints how many milliseconds pass until it maps its first
// top-level window on the X display (one that stays mapped), then ends it. The
// program's own output is dropped.
// With --epoch it prints the start and the map instead, each in milliseconds on the
// monotonic clock, for lining up with what the program logs.
// Usage: mapwatch [--timeout seconds] [--epoch] program [arguments...]
#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

xcb_atom_t Atom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : XCB_ATOM_NONE;
}

// The _NET_WM_PID of the window, or -1 when it has none.
long WindowPid(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t pidAtom)
{
    const xcb_get_property_cookie_t cookie =
            xcb_get_property(connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    if (!reply || xcb_get_property_value_length(reply.get()) != 4)
        return -1;
    return long(*static_cast<uint32_t *>(xcb_get_property_value(reply.get())));
}

// Whether the window is still mapped once the server has answered: a window that a
// program maps and unmaps again at once (a widget shown before it has its parent) is
// not the window the user sees.
bool StillMapped(xcb_connection_t *connection, xcb_window_t window)
{
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> reply(
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr),
            &std::free);
    return reply && reply->map_state != XCB_MAP_STATE_UNMAPPED;
}

// Whether the window, or under a window manager a client it frames, belongs to pid
// and is still mapped: the root sees the frame's map, not the client's.
bool OursAndMapped(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t pidAtom, pid_t pid, int depth = 0)
{
    if (WindowPid(connection, window, pidAtom) == pid)
        return StillMapped(connection, window);
    if (depth >= 2)
        return false;
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr), &std::free);
    if (!tree)
        return false;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        if (OursAndMapped(connection, children[i], pidAtom, pid, depth + 1))
            return true;
    }
    return false;
}

void End(pid_t child)
{
    kill(child, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (waitpid(child, nullptr, WNOHANG) == child)
            return;
        usleep(10000);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

} // namespace

int main(int argc, char **argv)
{
    int first = 1;
    double timeout = 30;
    bool epoch = false;
    if (argc > first + 1 && std::strcmp(argv[first], "--timeout") == 0) {
        timeout = std::atof(argv[first + 1]);
        first += 2;
    }
    if (argc > first && std::strcmp(argv[first], "--epoch") == 0) {
        epoch = true;
        ++first;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: mapwatch [--timeout seconds] [--epoch] program [arguments...]\n");
        return 2;
    }
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "mapwatch: cannot open the display\n");
        return 2;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t pidAtom = Atom(connection, "_NET_WM_PID");
    // Without a window manager every top-level window is a child of the root; with one,
    // its frame is.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);

    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        // Only the figure goes to the standard output.
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        execvp(argv[first], argv + first);
        std::perror("mapwatch: exec");
        _exit(127);
    }
    if (child < 0) {
        std::perror("mapwatch: fork");
        return 2;
    }

    pollfd fd{xcb_get_file_descriptor(connection), POLLIN, 0};
    for (;;) {
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
            const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
            const bool ours =
                    mapped && !map->override_redirect && OursAndMapped(connection, map->window, pidAtom, child);
            std::free(event);
            if (ours) {
                if (epoch) {
                    const auto since = [](Clock::time_point t) {
                        return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
                    };
                    std::printf("%.2f %.2f\n", since(start), since(start) + ms);
                } else {
                    std::printf("%.1f\n", ms);
                }
                std::fflush(stdout);
                End(child);
                xcb_disconnect(connection);
                return 0;
            }
        }
        if (xcb_connection_has_error(connection))
            break;
        const double left = timeout - std::chrono::duration<double>(Clock::now() - start).count();
        if (left <= 0 || waitpid(child, nullptr, WNOHANG) == child)
            break;
        poll(&fd, 1, int(left * 1000) < 50 ? int(left * 1000) + 1 : 50);
    }
    std::fprintf(stderr, "mapwatch: %s mapped no window\n", argv[first]);
    End(child);
    xcb_disconnect(connection);
    return 1;
}
