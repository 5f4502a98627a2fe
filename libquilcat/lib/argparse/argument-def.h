#pragma once

#include <memory>
#include <string>

namespace DriftvaleApplication {

// One command-line option: matched by "--" + long name or "-" + short name,
// its values stored under its name.
class ArgumentDef {
public:
    ArgumentDef();
    virtual ~ArgumentDef() = default;

    // Any number of values, not required, no names.
    virtual void clear();
    // Kept for the caller; the parser does not apply it.
    virtual void setDefault(const std::string& value);
    virtual bool isValid() const;
    virtual std::string toUsage() const;
    virtual std::string toHelp() const;
    virtual std::unique_ptr<ArgumentDef> clone() const;
    // Whether a value word may be one of this option's values.
    virtual bool validate(const std::string& value) const;

    // Only an ASCII letter or digit is taken.
    void setShortName(char c);
    // A name beginning with "-" is ignored.
    void setLongName(const std::string& name);
    void setName(const std::string& name) { this->name = name; }
    void setRequired(bool required) { this->required = required; }
    void setDescription(const std::string& text) { description = text; }
    // -1: any number of values.
    void setArgumentCount(int count) { argument_count = count; }

    bool isRequired() const { return required; }
    const std::string& getName() const { return name; }
    const std::string& getShortName() const { return short_name; }
    const std::string& getLongName() const { return long_name; }
    const std::string& getDefault() const { return default_value; }
    int getArgumentCount() const { return argument_count; }

private:
    std::string namePart() const;

    std::string long_name;
    std::string short_name;
    std::string name;
    std::string default_value;
    int argument_count = -1;
    bool required = false;
    std::string description;
};

} // namespace DriftvaleApplication
