#pragma once
// Every handler runs through guard(): a failure ends the handler at the
// failing call, the error box shows its message, and the program goes on.
// No exception crosses a Qt frame.

#include "widgets/messages.h"

#include <exception>
#include <utility>

template <class F>
void guard(F &&handler) noexcept
{
    try {
        std::forward<F>(handler)();
    } catch (const std::exception &e) {
        showErrorBox(QString::fromUtf8(e.what()));
    } catch (...) {
        showErrorBox(QStringLiteral("Unknown error"));
    }
}
