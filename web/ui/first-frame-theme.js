// The stored theme and colour scheme put on the page's root before its first
// frame: a classic script in the head (the build puts it into the start page
// itself) holds the first frame back until it has run, which the
// application's module code cannot do, and the application's
// style sheet in the head would otherwise draw that frame in the light
// default for someone who chose dark. The application applies the theme
// again once its code runs (web/ui/initial-theme.ts, whose reading of the
// stored values this follows).
(function () {
  var root = document.documentElement;
  var stored = function (key) {
    try {
      return localStorage.getItem(key);
    } catch (error) {
      return null;
    }
  };
  var theme = stored("tarnel.editorTheme");
  var preference = stored("tarnel.colorScheme");
  var scheme = preference === "light" || preference === "dark" ? preference : "light";
  if (scheme !== preference) {
    try {
      if (matchMedia("(prefers-color-scheme: dark)").matches) scheme = "dark";
    } catch (error) {
      scheme = "light";
    }
  }
  root.setAttribute("data-theme", /^(tech|editorial|book|mono)$/.test(theme || "") ? theme : "editorial");
  root.setAttribute("data-scheme", scheme);
  root.style.setProperty("color-scheme", scheme);
})();
