/*
 * Ties a Tcl variable to the life of a C++ object: construction sets it under a unique name,
 * destruction unsets it, and a move passes on the name together with the duty to unset, leaving a
 * null interp_ behind.
 */
#include "tk/variable.h"

#include <utility>

#include "tk/interp.h"

namespace trelvane::tk {

Variable::Variable(Interp& interp, std::string_view prefix, std::string_view initial)
    : interp_(&interp), name_(interp.unique_name(prefix)) {
    interp_->set_var(name_, initial);
}

Variable::Variable(Interp& interp, std::string_view prefix, bool initial)
    : Variable(interp, prefix, std::string_view(initial ? "1" : "0")) {}

Variable::~Variable() {
    if (interp_ != nullptr) interp_->unset_var(name_);
}

Variable::Variable(Variable&& other) noexcept
    : interp_(std::exchange(other.interp_, nullptr)), name_(std::move(other.name_)) {}

Variable& Variable::operator=(Variable&& other) noexcept {
    if (this != &other) {
        // The variable held so far would otherwise stay in the interpreter without an owner.
        if (interp_ != nullptr) interp_->unset_var(name_);
        interp_ = std::exchange(other.interp_, nullptr);
        name_ = std::move(other.name_);
    }
    return *this;
}

// Not for a moved-from object: interp_ is used unchecked.
std::string Variable::get() const { return interp_->get_var(name_); }

void Variable::set(std::string_view value) { interp_->set_var(name_, value); }

bool Variable::get_bool() const {
    try {
        // Without -strict an empty value would count as true.
        return interp_->call("string", "is", "true", "-strict", get()) == "1";
    } catch (const TclError&) {
        return false;
    }
}

void Variable::set_bool(bool value) { set(value ? "1" : "0"); }

}  // namespace trelvane::tk
