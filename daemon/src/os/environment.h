#pragma once
// The process environment (HOME, XDG_*, HOSTNAME, ...), read through an interface so tests
// can answer with their own values instead of changing the process's variables.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lurvik {

class Environment {
public:
    virtual ~Environment() = default;
    // The variable's value (possibly empty); none when it is not set.
    virtual std::optional<std::string> get(const std::string& name) const = 0;
    // Every variable as "NAME=value" (what a started program inherits).
    virtual std::vector<std::string> entries() const = 0;
};

// The variables of the running process, read at every call.
class ProcessEnvironment final : public Environment {
public:
    std::optional<std::string> get(const std::string& name) const override;
    std::vector<std::string> entries() const override;
};

// A fixed set of variables; every other name is unset.
class FixedEnvironment final : public Environment {
public:
    explicit FixedEnvironment(std::map<std::string, std::string> values) : values_(std::move(values)) {}
    std::optional<std::string> get(const std::string& name) const override {
        auto it = values_.find(name);
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }
    std::vector<std::string> entries() const override {
        std::vector<std::string> out;
        for (const auto& [name, value] : values_) out.push_back(name + "=" + value);
        return out;
    }

private:
    std::map<std::string, std::string> values_;
};

}  // namespace lurvik
