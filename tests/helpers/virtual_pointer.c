// SPDX-License-Identifier: MIT
// A pointer device for a test's Wayland desktop, through wlroots' virtual pointer
// protocol. It reads commands from its standard input, one a line, and answers
// each with "ok" once the compositor has received it, or "error ..." otherwise:
//
//   move X Y WIDTH HEIGHT   the pointer to (X, Y) of a layout WIDTH x HEIGHT in size
//   press left|right        a button goes down
//   release left|right      a button goes up
//   click left|right        a button goes down and up
//
// The pointer stays on the seat until standard input ends.
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { kButtonLeft = 0x110, kButtonRight = 0x111 };

struct globals {
    struct wl_seat *seat;
    struct zwlr_virtual_pointer_manager_v1 *manager;
};

static void global(
    void *data, struct wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    (void)version;
    struct globals *globals = data;
    if (strcmp(interface, wl_seat_interface.name) == 0 && !globals->seat)
        globals->seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    else if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        globals->manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
}

static void global_remove(void *data, struct wl_registry *registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

static uint32_t now(void)
{
    struct timespec time;
    clock_gettime(CLOCK_MONOTONIC, &time);
    return (uint32_t)(time.tv_sec * 1000 + time.tv_nsec / 1000000);
}

static int button_code(const char *name)
{
    if (strcmp(name, "left") == 0)
        return kButtonLeft;
    if (strcmp(name, "right") == 0)
        return kButtonRight;
    return -1;
}

static void button(struct zwlr_virtual_pointer_v1 *pointer, int code, enum wl_pointer_button_state state)
{
    zwlr_virtual_pointer_v1_button(pointer, now(), (uint32_t)code, state);
    zwlr_virtual_pointer_v1_frame(pointer);
}

// Runs one command line; returns 0 when it was one.
static int run(struct zwlr_virtual_pointer_v1 *pointer, const char *line)
{
    char verb[16];
    char name[16];
    unsigned x, y, width, height;
    if (sscanf(line, "move %u %u %u %u", &x, &y, &width, &height) == 4 && x < width && y < height) {
        zwlr_virtual_pointer_v1_motion_absolute(pointer, now(), x, y, width, height);
        zwlr_virtual_pointer_v1_frame(pointer);
        return 0;
    }
    if (sscanf(line, "%15s %15s", verb, name) != 2 || button_code(name) < 0)
        return -1;
    const int code = button_code(name);
    if (strcmp(verb, "press") == 0 || strcmp(verb, "click") == 0)
        button(pointer, code, WL_POINTER_BUTTON_STATE_PRESSED);
    if (strcmp(verb, "release") == 0 || strcmp(verb, "click") == 0)
        button(pointer, code, WL_POINTER_BUTTON_STATE_RELEASED);
    return strcmp(verb, "press") == 0 || strcmp(verb, "release") == 0 || strcmp(verb, "click") == 0 ? 0 : -1;
}

int main(void)
{
    struct wl_display *display = wl_display_connect(NULL);
    if (!display) {
        fputs("virtual_pointer: no Wayland display\n", stderr);
        return 1;
    }
    struct globals globals = {NULL, NULL};
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, &globals);
    wl_display_roundtrip(display);
    if (!globals.manager) {
        // The test tells a compositor without the protocol from a failure by this word.
        puts("unsupported");
        wl_display_disconnect(display);
        return 2;
    }
    struct zwlr_virtual_pointer_v1 *pointer
        = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(globals.manager, globals.seat);
    if (wl_display_roundtrip(display) < 0) {
        fputs("virtual_pointer: the compositor made no pointer\n", stderr);
        return 1;
    }
    puts("ready");
    fflush(stdout);

    char line[128];
    while (fgets(line, sizeof line, stdin)) {
        if (run(pointer, line) != 0)
            printf("error: no such command: %s", line);
        else if (wl_display_roundtrip(display) < 0)
            printf("error: the compositor went away\n");
        else
            puts("ok");
        fflush(stdout);
    }
    zwlr_virtual_pointer_v1_destroy(pointer);
    zwlr_virtual_pointer_manager_v1_destroy(globals.manager);
    if (globals.seat)
        wl_seat_destroy(globals.seat);
    wl_registry_destroy(registry);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
