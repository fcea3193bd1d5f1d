#pragma once

#include "prompts.h"

#include <exception>
#include <functional>

class QWidget;

// The one place where a failed operation is reported: the error's own text in the error box.
// The window stays usable.
void showError(QWidget* parent, const std::exception& error);

// Runs an event handler and reports what it throws; true when it ran through.
bool guarded(QWidget* parent, const std::function<void()>& handler);
