import { Logo } from "./ui/logo";

export function App() {
  return (
    <main className="flex h-full items-center justify-center">
      <Logo />
    </main>
  );
}
