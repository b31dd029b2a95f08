#include "platform/shell/shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/shell/startup_timing.hpp"
#include "platform/shell/window.hpp"

namespace platform::shell {

struct Builder::Impl {
    bool dialogs = false;
    bool files = false;
    std::shared_ptr<void> state;
    CommandHandler commands;
    std::vector<std::string> cors_allowlist;
    EventChannel events;
    // Filled in by run(); they must outlive the loop.
    std::unique_ptr<ApplicationContext> context;
    std::unique_ptr<FsScope> scope;
    std::unique_ptr<Facilities> facilities;
};

Builder::Builder()
    : m_impl(std::make_unique<Impl>())
{
    // The pages are text, boxes and soft shadows, which the CPU paints quickly; painted
    // through a software GL (no GPU, a virtual machine, a remote display) a frame took two to
    // three times as long. The web process reads this at its start; set here, before any
    // thread that could read the environment runs. The user's own setting wins.
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
    m_impl->commands = [](std::string_view, json::Value, InvokeResponder respond) {
        respond({ false, "no command handler is installed" });
    };
}

Builder::~Builder() = default;

void Builder::register_facility(Facility facility)
{
    (facility == Facility::Dialog ? m_impl->dialogs : m_impl->files) = true;
}

void Builder::manage(std::shared_ptr<void> state)
{
    m_impl->state = std::move(state);
}

void Builder::set_command_handler(CommandHandler handler)
{
    m_impl->commands = std::move(handler);
}

void Builder::allow_cross_origin(std::vector<std::string> addresses)
{
    for (auto const& address : addresses) {
        if (auto pattern = cors_pattern(address))
            m_impl->cors_allowlist.push_back(std::move(*pattern));
    }
}

EventChannel& Builder::events()
{
    return m_impl->events;
}

Expected<void> Builder::run(ApplicationContext context)
{
    if (!gtk_init_check(nullptr, nullptr))
        return std::unexpected(std::string("cannot open a display (is DISPLAY set?)"));
    mark_startup("gtk-initialised");
    if (context.windows.empty())
        return std::unexpected(std::string("the application context describes no window"));

    Impl& impl = *m_impl;
    impl.context = std::make_unique<ApplicationContext>(std::move(context));
    impl.scope = std::make_unique<FsScope>(impl.context->permissions.fs_allow, impl.context->permissions.fs_deny,
        FolderVariables::from_system());
    AppIdentity identity { impl.context->product_name, impl.context->version, impl.context->identifier,
        impl.context->version };
    impl.facilities = std::make_unique<Facilities>(*impl.scope, impl.events, std::move(identity));
    if (impl.dialogs)
        impl.facilities->enable(Facility::Dialog);
    if (impl.files)
        impl.facilities->enable(Facility::FileSystem);

    WindowServices services { *impl.context, impl.context->windows.front(), *impl.scope, *impl.facilities, impl.commands,
        impl.events, impl.cors_allowlist };
    if (auto opened = open_main_window(services); !opened)
        return opened;
    gtk_main();
    return {};
}

}
