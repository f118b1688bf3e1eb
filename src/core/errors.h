#pragma once
// The program's error types. A failure is thrown where it happens and caught
// by the one guard every handler runs through (widgets/guard.h), or by main() at
// start-up. className() is the kind the start-up failure box names.

#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string &message) : std::runtime_error(message) {}
    virtual const char *className() const { return "Exception"; }
};

#define STAVKOMIR_ERROR_TYPE(Name, Base)                                        \
    class Name : public Base {                                                 \
    public:                                                                    \
        using Base::Base;                                                      \
        const char *className() const override { return #Name; }               \
    };

// A text that is not a number.
STAVKOMIR_ERROR_TYPE(EConvertError, Exception)
// A value outside the range of its type (money that does not fit).
STAVKOMIR_ERROR_TYPE(ERangeError, Exception)
// A table cursor's failure; the message starts with the cursor's name.
STAVKOMIR_ERROR_TYPE(EDatabaseError, Exception)
// A failure reported by the storage engine below the cursor.
STAVKOMIR_ERROR_TYPE(EDBEngineError, EDatabaseError)

#undef STAVKOMIR_ERROR_TYPE
