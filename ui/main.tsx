import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { App } from "./shell/App";
import { loadApiKey } from "./shell/settingsStore";
// Creating the theme store applies the saved theme before the first frame.
import "./shell/themes";

void loadApiKey();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
