// Sets a program-wide variable (a hook, a table pointer, a flag) for the
// scope of a test and puts back the value it had, whatever that was: a test
// never leaves a hook null that start-up had installed.
#pragma once

template <class T> class ScopedValue
{
public:
    ScopedValue(T& variable, T value) : m_variable(variable), m_saved(variable) { m_variable = value; }
    ~ScopedValue() { m_variable = m_saved; }
    ScopedValue(const ScopedValue&) = delete;
    ScopedValue& operator=(const ScopedValue&) = delete;

private:
    T& m_variable;
    T m_saved;
};
