// Passwords in URLs, kept out of every display: diagnostics, log lines and the preferences window.
#pragma once

#include <QByteArray>

// How a password shows in diagnostics and any other display.
inline constexpr char MaskedPassword[] = "********";

// The URL with the password of its user information ("scheme://login:password@host/...")
// written as MaskedPassword; the login stays. A URL without a password comes back unchanged.
QByteArray MaskUrlPassword(const QByteArray &url);

// A URL edited from its masked form back into a full one: when the password in edited still
// reads MaskedPassword, it is the password of original again (also when the rest was changed).
// Any other text comes back unchanged.
QByteArray RestoreUrlPassword(const QByteArray &edited, const QByteArray &original);
