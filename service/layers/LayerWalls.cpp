// Compiled once for each of the service's libraries, with that library's own
// include path: the build stops if a library sees a header of a layer it may
// not use (an include that climbs would compile) or misses one it may use.
// VEXOAUTHD_SEES_<LAYER> is 1 where the library may include that layer.

#if __has_include("ServiceCodes.h") && !VEXOAUTHD_SEES_COMMON
#error "this library sees common/ (ServiceCodes.h), a layer it may not include"
#elif !__has_include("ServiceCodes.h") && VEXOAUTHD_SEES_COMMON
#error "this library cannot see common/ (ServiceCodes.h), a layer it may include"
#endif
#if __has_include("Store.h") && !VEXOAUTHD_SEES_STORE
#error "this library sees store/ (Store.h), a layer it may not include"
#elif !__has_include("Store.h") && VEXOAUTHD_SEES_STORE
#error "this library cannot see store/ (Store.h), a layer it may include"
#endif
#if __has_include("Mailer.h") && !VEXOAUTHD_SEES_MAIL
#error "this library sees mail/ (Mailer.h), a layer it may not include"
#elif !__has_include("Mailer.h") && VEXOAUTHD_SEES_MAIL
#error "this library cannot see mail/ (Mailer.h), a layer it may include"
#endif
#if __has_include("AuthService.h") && !VEXOAUTHD_SEES_AUTH
#error "this library sees auth/ (AuthService.h), a layer it may not include"
#elif !__has_include("AuthService.h") && VEXOAUTHD_SEES_AUTH
#error "this library cannot see auth/ (AuthService.h), a layer it may include"
#endif
#if __has_include("HttpRoutes.h") && !VEXOAUTHD_SEES_HTTP
#error "this library sees http/ (HttpRoutes.h), a layer it may not include"
#elif !__has_include("HttpRoutes.h") && VEXOAUTHD_SEES_HTTP
#error "this library cannot see http/ (HttpRoutes.h), a layer it may include"
#endif
#if __has_include("ConsoleRoutes.h") && !VEXOAUTHD_SEES_CONSOLE
#error "this library sees console/ (ConsoleRoutes.h), a layer it may not include"
#elif !__has_include("ConsoleRoutes.h") && VEXOAUTHD_SEES_CONSOLE
#error "this library cannot see console/ (ConsoleRoutes.h), a layer it may include"
#endif
#if __has_include("HttpFrontend.h") && !VEXOAUTHD_SEES_SERVE
#error "this library sees serve/ (HttpFrontend.h), a layer it may not include"
#elif !__has_include("HttpFrontend.h") && VEXOAUTHD_SEES_SERVE
#error "this library cannot see serve/ (HttpFrontend.h), a layer it may include"
#endif
#if __has_include("Commands.h") && !VEXOAUTHD_SEES_CLI
#error "this library sees cli/ (Commands.h), a layer it may not include"
#elif !__has_include("Commands.h") && VEXOAUTHD_SEES_CLI
#error "this library cannot see cli/ (Commands.h), a layer it may include"
#endif

// An object file needs something in it.
int VexoAuthdLayerWallsHold() {
    return 1;
}
