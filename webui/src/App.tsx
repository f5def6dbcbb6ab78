export function App() {
  return <main>Melodara</main>;
}
