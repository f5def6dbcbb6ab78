// Component tests render into a document styled like the application's page.
import "@/app/styles/index.css";

document.documentElement.lang = "en";
document.documentElement.classList.add("dark");
