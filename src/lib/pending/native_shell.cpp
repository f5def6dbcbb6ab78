// Stand-in until the native window shell provides its factory; that module deletes this file.
#include "lib/shell.hpp"

namespace mlq {

namespace {

class MissingShellBuilder final : public ShellBuilder {
 public:
  void single_instance(SecondInstanceCallback) override {}
  void plugin(Plugin) override {}
  void manage(std::shared_ptr<Engine>) override {}
  void setup(SetupHook) override {}
  void invoke_handler(CommandHandler) override {}
  BuildResult build(const AppConfig&) override { return {nullptr, false, "the window shell is not available in this build"}; }
};

}  // namespace

ShellFactory native_shell_factory() {
  return [] { return std::unique_ptr<ShellBuilder>(new MissingShellBuilder()); };
}

}  // namespace mlq
