// SPDX-License-Identifier: MIT
// A pointer and a keyboard for a test's Wayland desktop, through the virtual pointer
// and virtual keyboard protocols of wlroots compositors. It reads commands from its
// standard input, one a line, and answers each with "ok" once the compositor has
// received it, or "error ..." otherwise:
//
//   move X Y WIDTH HEIGHT   the pointer to (X, Y) of a layout WIDTH x HEIGHT in size
//   press left|right        a button goes down
//   release left|right      a button goes up
//   click left|right        a button goes down and up
//   key [ctrl+]NAME         a key pressed and released (r, escape, return, down),
//                           Control held down around it with "ctrl+"
//
// The keyboard comes onto the seat with the first key; both devices stay there until
// standard input ends.
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

enum { kButtonLeft = 0x110, kButtonRight = 0x111 };

struct globals {
    struct wl_seat *seat;
    struct zwlr_virtual_pointer_manager_v1 *manager;
    struct zwp_virtual_keyboard_manager_v1 *keyboards;
    struct zwp_virtual_keyboard_v1 *keyboard;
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
    else if (strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
        globals->keyboards = wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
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

// A keyboard on the seat with the default keymap (evdev rules, us layout); 0 when there is one.
static int create_keyboard(struct globals *globals)
{
    if (globals->keyboard)
        return 0;
    if (!globals->keyboards || !globals->seat)
        return -1;
    struct xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    struct xkb_keymap *keymap
        = context ? xkb_keymap_new_from_names(context, NULL, XKB_KEYMAP_COMPILE_NO_FLAGS) : NULL;
    char *text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : NULL;
    const int fd = text ? memfd_create("keymap", MFD_CLOEXEC) : -1;
    const size_t size = text ? strlen(text) + 1 : 0;
    const int written = fd >= 0 && write(fd, text, size) == (ssize_t)size;
    if (written) {
        globals->keyboard
            = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(globals->keyboards, globals->seat);
        zwp_virtual_keyboard_v1_keymap(
            globals->keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, (uint32_t)size);
    }
    if (fd >= 0)
        close(fd);
    free(text);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return written ? 0 : -1;
}

// The evdev code of a key by name, or -1.
static int key_code(const char *name)
{
    static const struct {
        const char *name;
        int code;
    } keys[] = {{"r", 19}, {"escape", 1}, {"return", 28}, {"down", 108}};
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; ++i) {
        if (strcmp(name, keys[i].name) == 0)
            return keys[i].code;
    }
    return -1;
}

static int key(struct globals *globals, const char *name)
{
    enum { kLeftControl = 29 };
    const int control = strncmp(name, "ctrl+", 5) == 0;
    const int code = key_code(control ? name + 5 : name);
    if (code < 0 || create_keyboard(globals) != 0)
        return -1;
    if (control)
        zwp_virtual_keyboard_v1_key(globals->keyboard, now(), kLeftControl, WL_KEYBOARD_KEY_STATE_PRESSED);
    zwp_virtual_keyboard_v1_key(globals->keyboard, now(), (uint32_t)code, WL_KEYBOARD_KEY_STATE_PRESSED);
    zwp_virtual_keyboard_v1_key(globals->keyboard, now(), (uint32_t)code, WL_KEYBOARD_KEY_STATE_RELEASED);
    if (control)
        zwp_virtual_keyboard_v1_key(globals->keyboard, now(), kLeftControl, WL_KEYBOARD_KEY_STATE_RELEASED);
    return 0;
}

// Runs one command line; returns 0 when it was one.
static int run(struct globals *globals, struct zwlr_virtual_pointer_v1 *pointer, const char *line)
{
    char verb[16];
    char name[16];
    if (sscanf(line, "key %15s", name) == 1)
        return key(globals, name);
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
        fputs("virtual_input: no Wayland display\n", stderr);
        return 1;
    }
    struct globals globals = {NULL, NULL, NULL, NULL};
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
        fputs("virtual_input: the compositor made no pointer\n", stderr);
        return 1;
    }
    puts("ready");
    fflush(stdout);

    char line[128];
    while (fgets(line, sizeof line, stdin)) {
        if (run(&globals, pointer, line) != 0)
            printf("error: no such command: %s", line);
        else if (wl_display_roundtrip(display) < 0)
            printf("error: the compositor went away\n");
        else
            puts("ok");
        fflush(stdout);
    }
    if (globals.keyboard)
        zwp_virtual_keyboard_v1_destroy(globals.keyboard);
    if (globals.keyboards)
        wl_proxy_destroy((struct wl_proxy *)globals.keyboards);
    zwlr_virtual_pointer_v1_destroy(pointer);
    zwlr_virtual_pointer_manager_v1_destroy(globals.manager);
    if (globals.seat)
        wl_seat_destroy(globals.seat);
    wl_registry_destroy(registry);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
