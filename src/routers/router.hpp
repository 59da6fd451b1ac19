#pragma once
// The REST interface: one row per route. Reading the table tells the whole interface.
#include <span>
#include <string_view>

#include "controllers/services.hpp"
#include "http/context.hpp"

namespace vg::routers {

// Makes a fresh controller with the services and runs the action.
using RouteAction = controllers::Action (*)(http::Context&, controllers::Services&);

struct Route {
  std::string_view path;         // full path, matched whole and with letter case
  std::string_view methods;      // comma-separated HTTP methods that reach the action
  std::string_view controller;
  std::string_view action;
  std::string_view mapping_key;  // the controller's URLMapping entry for the action
  RouteAction handler;           // makes a fresh controller and calls the action
};

std::span<const Route> Routes();

}  // namespace vg::routers
