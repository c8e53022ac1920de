// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace platform::linux_impl {

// An xcb reply, freed with the C library's free() as xcb asks.
template<typename Reply>
using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

template<typename Reply>
XcbReply<Reply> ownedReply(Reply *reply)
{
    return XcbReply<Reply>(reply, &std::free);
}

// The atom of that name, made if the server has none yet; XCB_NONE when the server fails.
inline xcb_atom_t internAtom(xcb_connection_t *connection, const QByteArray &name)
{
    auto reply = ownedReply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData()), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_NONE);
}

} // namespace platform::linux_impl
