import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import "./index.css";
import { App } from "./app/App";
import { trackFocusSource } from "./base/focusSource";
import { loadApiKey } from "./base/settingsStore";
// Creating the theme store applies the saved theme before the first frame.
import "./base/themes";

void loadApiKey();
trackFocusSource();

// Rendered at once, while the script runs: a render left to React's scheduler comes after the
// document has loaded, so the web view would first paint an empty page and the frame only in a
// second paint, which costs a whole extra frame while the window starts.
const root = createRoot(document.getElementById("root")!);
flushSync(() =>
  root.render(
    <StrictMode>
      <App />
    </StrictMode>,
  ),
);
