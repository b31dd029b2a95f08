/*
 * Assembles the fixed application context: identity strings and one resizable 1200 by 800 main
 * window starting at the index page. It also moves in the caller's asset table and adds the
 * default icon, the package text and the main window's permission table.
 */
#include "platform/shell/app_context.hpp"

#include "platform/dirs.hpp"

namespace platform::shell {

ApplicationContext build_application_context(AssetTable assets)
{
    ApplicationContext context;
    context.product_name = "Vestriel";
    context.version = "0.1.0";
    context.identifier = dirs::kAppIdentifier;

    WindowSettings main;
    main.label = "main";
    main.title = "Vestriel";
    main.start_page = "index.html";
    main.width = 1200;
    main.height = 800;
    context.windows.push_back(std::move(main));

    context.assets = std::move(assets);
    context.icon = window_icon_pixels();
    context.package = { "vestriel", "0.1.0", "Convert professional email history into a portable FAISS Knowledge Kelvane", "" };
    context.permissions = main_window_permissions();
    return context;
}

}
