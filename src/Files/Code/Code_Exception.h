// The exception that a runtime error raises. It carries the error text; the
// handlers that catch it in script code and the uncaught-error report build
// on it.
#pragma once

#include <string>

class ZrTXSException
{
public:
    explicit ZrTXSException(const char* message) : m_message(message != nullptr ? message : "") {}

    const char* Message() const { return m_message.c_str(); }

private:
    std::string m_message;
};
