// Panda CSS generates the style system's layers into the style sheet that
// holds its layer statement (web/ui/design-system.css).
import pandacss from "@pandacss/dev/postcss";

export default {
  plugins: [pandacss()],
};
